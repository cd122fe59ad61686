// vezivod: the library's offline jobs from the command line.
#include "commands.h"
#include "platform.h"

int main(int argc, char** argv) {
    vezivod::PrepareStandardStreams();
    return vezivod::FinishOutput(vezivod::RunTool(argc, argv));
}
