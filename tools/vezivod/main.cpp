// vezivod: the library's offline jobs from the command line.
#include "commands.h"
#include "platform.h"

#ifdef _WIN32
#include <cstdio>

// The command line through its wide-character form, as UTF-8: the narrow
// one is the ANSI code page's, best-fit mapped.
int wmain(int argc, wchar_t** wideArgv) {
    vezivod::PrepareStandardStreams();
    char** argv = vezivod::Utf8Arguments(argc, wideArgv);
    if (argv == nullptr) {
        std::fputs("vezivod: out of memory\n", stderr);
        return vezivod::kExitUsage;
    }
    const int status = vezivod::FinishOutput(vezivod::RunTool(argc, argv));
    vezivod::WipeArguments(argc, argv);
    return status;
}
#else
int main(int argc, char** argv) {
    vezivod::PrepareStandardStreams();
    return vezivod::FinishOutput(vezivod::RunTool(argc, argv));
}
#endif
