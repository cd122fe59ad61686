// A host's variable table whose arrays, and whose block, sit between guard
// bytes: a test or fuzz target fills it through HostTable, lets the library
// read and write it, and then asks whether anything was written outside the
// arrays. The slot rules are HostTable's; this owns the memory and the checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "host/script_call_block.h"
#include "tools/common/host_table.h"

namespace guarded_table_detail {

inline std::uint8_t GuardByte(std::size_t i) { return static_cast<std::uint8_t>(0xA5 ^ (i * 29)); }

// The memory of a GuardedTable: both arrays in one arena, the block in
// another, each with guard bytes before and after. A base class, so that it
// is made before the HostTable that is handed its block.
class GuardedMemory {
public:
    static constexpr std::size_t kGuardSize = 64;

    GuardedMemory(std::uint32_t capacity, std::uint32_t nameWidth, std::uint32_t valueWidth)
        : namesSize_(static_cast<std::size_t>(capacity) * nameWidth),
          valuesSize_(static_cast<std::size_t>(capacity) * valueWidth),
          arena_(3 * kGuardSize + namesSize_ + valuesSize_),
          blockArena_(2 * kGuardSize + sizeof(ScriptCallBlock)) {
        for (std::size_t i = 0; i < arena_.size(); ++i) arena_[i] = GuardByte(i);
        std::memset(Names(), 0, namesSize_);
        std::memset(Values(), 0, valuesSize_);
        for (std::size_t i = 0; i < blockArena_.size(); ++i) blockArena_[i] = GuardByte(i + 7);
        // The host's reserved fields hold a pattern too; the parameter text
        // is missing until the host sets one.
        ScriptCallBlock initial;
        std::memset(&initial, 0, sizeof(initial));
        for (std::size_t i = 0; i < sizeof(initial.hostReserved0); ++i) initial.hostReserved0[i] = GuardByte(i + 3);
        for (std::size_t i = 0; i < sizeof(initial.hostReserved1); ++i) initial.hostReserved1[i] = GuardByte(i + 5);
        initial.varCapacity = capacity;
        initial.nameSlotSize = nameWidth;
        initial.valueSlotSize = valueWidth;
        initial.nameSlots = Names();
        initial.valueSlots = Values();
        initial.paramText = nullptr;
        new (blockArena_.data() + kGuardSize) ScriptCallBlock(initial);
    }

protected:
    ScriptCallBlock* Block() { return reinterpret_cast<ScriptCallBlock*>(blockArena_.data() + kGuardSize); }
    const ScriptCallBlock* Block() const {
        return reinterpret_cast<const ScriptCallBlock*>(blockArena_.data() + kGuardSize);
    }
    char* Names() { return reinterpret_cast<char*>(arena_.data() + kGuardSize); }
    char* Values() { return reinterpret_cast<char*>(arena_.data() + 2 * kGuardSize + namesSize_); }
    const char* Names() const { return reinterpret_cast<const char*>(arena_.data() + kGuardSize); }
    const char* Values() const {
        return reinterpret_cast<const char*>(arena_.data() + 2 * kGuardSize + namesSize_);
    }

    std::size_t namesSize_;
    std::size_t valuesSize_;
    std::vector<std::uint8_t> arena_;
    std::vector<std::uint8_t> blockArena_;
};

}  // namespace guarded_table_detail

class GuardedTable : private guarded_table_detail::GuardedMemory, public HostTable {
public:
    using GuardedMemory::kGuardSize;

    GuardedTable(std::uint32_t capacity, std::uint32_t nameWidth, std::uint32_t valueWidth)
        : GuardedMemory(capacity, nameWidth, valueWidth), HostTable(Block()) {}

    char* names() { return Names(); }
    char* values() { return Values(); }
    const char* names() const { return Names(); }
    const char* values() const { return Values(); }
    std::size_t namesSize() const { return namesSize_; }
    std::size_t valuesSize() const { return valuesSize_; }

    // True when every guard byte, around the arrays and around the block,
    // still holds its pattern.
    bool GuardsIntact() const {
        using guarded_table_detail::GuardByte;
        const std::size_t valuesEnd = 2 * kGuardSize + namesSize_ + valuesSize_;
        for (std::size_t i = 0; i < arena_.size(); ++i) {
            const bool inNames = i >= kGuardSize && i < kGuardSize + namesSize_;
            const bool inValues = i >= 2 * kGuardSize + namesSize_ && i < valuesEnd;
            if (!inNames && !inValues && arena_[i] != GuardByte(i)) return false;
        }
        for (std::size_t i = 0; i < kGuardSize; ++i) {
            if (blockArena_[i] != GuardByte(i + 7)) return false;
            const std::size_t after = kGuardSize + sizeof(ScriptCallBlock) + i;
            if (blockArena_[after] != GuardByte(after + 7)) return false;
        }
        return true;
    }

    // True when the block's fields other than varCount hold what the host
    // put there.
    bool BlockFieldsIntact(std::uint32_t capacity, std::uint32_t nameWidth, std::uint32_t valueWidth) const {
        using guarded_table_detail::GuardByte;
        const ScriptCallBlock* b = block();
        for (std::size_t i = 0; i < sizeof(b->hostReserved0); ++i) {
            if (b->hostReserved0[i] != GuardByte(i + 3)) return false;
        }
        for (std::size_t i = 0; i < sizeof(b->hostReserved1); ++i) {
            if (b->hostReserved1[i] != GuardByte(i + 5)) return false;
        }
        return b->varCapacity == capacity && b->nameSlotSize == nameWidth && b->valueSlotSize == valueWidth &&
               b->nameSlots == names() && b->valueSlots == values();
    }
};
