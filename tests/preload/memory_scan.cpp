// Preloaded (LD_PRELOAD) into a program under test, this library searches the
// program's memory for secrets when the program ends: after main has
// returned and the program's own clean-up has run, every writable mapping
// (the heap, anonymous memory, the stack, the data of the program and of its
// libraries) is read for each secret. A secret found there was left behind.
//
// VEZIVOD_SCAN_SECRETS names a file with one secret a line, "NAME HEX" (the
// secret's bytes in hex, so that any bytes can be given). It is read at
// start into memory of its own, which the search leaves out; nothing else of
// ours holds a secret.
// VEZIVOD_SCAN_REPORT names a file to which the search adds "NAME REGION"
// for each secret found (REGION: [heap], [stack], anon, or the mapped file),
// and then "scanned N" with the number of bytes searched.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Secret {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};

constexpr std::size_t kMaxSecrets = 64;
constexpr std::size_t kArea = 1 << 20;

// Both live in the mapping of their own that the search leaves out.
Secret* gSecrets = nullptr;
std::size_t gCount = 0;
unsigned char* gArea = nullptr;

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the whole of fd into at (at most room bytes); the size.
std::size_t ReadAll(int fd, char* at, std::size_t room) {
    std::size_t size = 0;
    while (size < room) {
        const ssize_t count = read(fd, at + size, room - size);
        if (count <= 0) break;
        size += static_cast<std::size_t>(count);
    }
    return size;
}

__attribute__((constructor)) void LoadSecrets() {
    const char* path = std::getenv("VEZIVOD_SCAN_SECRETS");
    if (path == nullptr) return;
    void* area = mmap(nullptr, kArea, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) std::abort();
    gArea = static_cast<unsigned char*>(area);
    gSecrets = reinterpret_cast<Secret*>(gArea);
    char* text = reinterpret_cast<char*>(gArea + kMaxSecrets * sizeof(Secret));
    unsigned char* bytes = gArea + kArea / 2;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    const std::size_t size = ReadAll(fd, text, kArea / 2 - kMaxSecrets * sizeof(Secret) - 1);
    close(fd);
    text[size] = '\0';
    for (char* line = text; *line != '\0' && gCount < kMaxSecrets;) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        char* space = std::strchr(line, ' ');
        if (space != nullptr) {
            *space = '\0';
            Secret& secret = gSecrets[gCount];
            secret.name = line;
            secret.bytes = bytes;
            for (const char* hex = space + 1; Digit(hex[0]) >= 0 && Digit(hex[1]) >= 0; hex += 2) {
                *bytes++ = static_cast<unsigned char>(Digit(hex[0]) * 16 + Digit(hex[1]));
            }
            secret.size = static_cast<std::size_t>(bytes - secret.bytes);
            if (secret.size > 0) ++gCount;
        }
        if (end == nullptr) break;
        line = end + 1;
    }
}

bool Holds(const unsigned char* from, const unsigned char* to, const Secret& secret) {
    if (static_cast<std::size_t>(to - from) < secret.size) return false;
    const unsigned char first = secret.bytes[0];
    for (const unsigned char* at = from; at + secret.size <= to; ++at) {
        if (*at == first && std::memcmp(at, secret.bytes, secret.size) == 0) return true;
    }
    return false;
}

void Report(int fd, const char* name, const char* region) {
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s %s\n", name, region);
    if (length > 0 && write(fd, line, static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1) < 0) {
    }
}

// The maps text, in the library's own data: it holds no secret.
char gMaps[1 << 18];

__attribute__((destructor)) void SearchMemory() {
    const char* reportPath = std::getenv("VEZIVOD_SCAN_REPORT");
    if (gArea == nullptr || reportPath == nullptr) return;
    const int report = open(reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (report < 0) return;
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    const std::size_t size = ReadAll(maps, gMaps, sizeof gMaps - 1);
    close(maps);
    gMaps[size] = '\0';
    unsigned long long scanned = 0;
    for (char* line = gMaps; *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        unsigned long from = 0;
        unsigned long to = 0;
        char perms[8] = "";
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &from, &to, perms, &pathAt) >= 3 && perms[0] == 'r' &&
            perms[1] == 'w') {
            const char* region = pathAt > 0 && line[pathAt] != '\0' ? line + pathAt : "anon";
            const bool special = std::strncmp(region, "[vvar", 5) == 0 || std::strcmp(region, "[vsyscall]") == 0;
            const auto* start = reinterpret_cast<const unsigned char*>(from);
            const auto* stop = reinterpret_cast<const unsigned char*>(to);
            if (!special && start != gArea) {
                scanned += to - from;
                for (std::size_t i = 0; i < gCount; ++i) {
                    if (Holds(start, stop, gSecrets[i])) Report(report, gSecrets[i].name, region);
                }
            }
        }
        if (end == nullptr) break;
        line = end + 1;
    }
    char total[64];
    const int length = std::snprintf(total, sizeof total, "scanned %llu\n", scanned);
    if (length > 0 && write(report, total, static_cast<std::size_t>(length)) < 0) {
    }
    close(report);
}

}  // namespace
