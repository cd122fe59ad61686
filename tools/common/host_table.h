// The host's side of a ScriptCallBlock: the "%NAME%" slot rules of a
// variable table, as a setup program fills and reads it. The table works on
// a block and arrays that its owner hands it (qvhost's arrays on the heap,
// the tests' guarded ones); it owns none of them. Used by the command-line
// host and the tests; never by the DLL.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/text_length.h"
#include "host/script_call_block.h"

class HostTable {
public:
    // block's geometry, count and arrays are its owner's: the table reads
    // and writes slots through them and never changes the geometry.
    explicit HostTable(ScriptCallBlock* block) : block_(block) {}

    HostTable(const HostTable&) = delete;
    HostTable& operator=(const HostTable&) = delete;

    ScriptCallBlock* block() { return block_; }
    const ScriptCallBlock* block() const { return block_; }
    std::uint32_t count() const { return block_->varCount; }

    // The parameter text; the table keeps its own copy.
    void SetParam(const char* text) {
        param_ = text;
        block_->paramText = param_.c_str();
    }

    // Overwrites or appends a variable the host's way; false when the name or
    // value does not fit its slot or the table is full.
    bool Set(const std::string& name, const std::string& value) {
        const std::string slotText = "%" + name + "%";
        if (slotText.size() >= block_->nameSlotSize || value.size() >= block_->valueSlotSize) return false;
        const std::uint32_t index = Find(slotText);
        if (index == block_->varCount) {
            if (index >= block_->varCapacity) return false;
            std::memcpy(NameSlot(index), slotText.c_str(), slotText.size() + 1);
            ++block_->varCount;
        }
        std::memcpy(ValueSlot(index), value.c_str(), value.size() + 1);
        return true;
    }

    // The text in the lowest slot holding "%name%"; found tells whether
    // there is one.
    std::string Get(const std::string& name, bool* found = nullptr) const {
        const std::uint32_t index = Find("%" + name + "%");
        if (found != nullptr) *found = index < block_->varCount;
        if (index >= block_->varCount) return std::string();
        return SlotText(ValueSlot(index), block_->valueSlotSize);
    }

    // Name (without percent signs) and value of slot i.
    std::string NameAt(std::uint32_t i) const {
        std::string text = SlotText(NameSlot(i), block_->nameSlotSize);
        if (text.size() >= 2 && text.front() == '%' && text.back() == '%') text = text.substr(1, text.size() - 2);
        return text;
    }
    std::string ValueAt(std::uint32_t i) const { return SlotText(ValueSlot(i), block_->valueSlotSize); }

private:
    char* NameSlot(std::uint32_t i) const {
        return block_->nameSlots + static_cast<std::size_t>(i) * block_->nameSlotSize;
    }
    char* ValueSlot(std::uint32_t i) const {
        return block_->valueSlots + static_cast<std::size_t>(i) * block_->valueSlotSize;
    }
    // A slot's text: up to its terminator, or its whole width without one.
    static std::string SlotText(const char* slot, std::uint32_t width) {
        return std::string(slot, TextLength(slot, width));
    }
    std::uint32_t Find(const std::string& slotText) const {
        std::uint32_t i = 0;
        while (i < block_->varCount && SlotText(NameSlot(i), block_->nameSlotSize) != slotText) ++i;
        return i;
    }

    ScriptCallBlock* block_;
    std::string param_;
};
