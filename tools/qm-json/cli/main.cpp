// qm-json: converts a trace file to JSON through the event plug-ins.
#include <exception>
#include <new>
#include <system_error>

#include "qm-json/cli/command_line.h"
#include "qm-json/cli/exit_codes.h"
#include "qm-json/cli/messages.h"
#include "qm-json/cli/run.h"

int main(int argc, char** argv) {
    using namespace qm::json::cli;
    // Caught here, the output file's temporary is removed on the way out.
    try {
        CommandLine cl;
        if (const auto done = parse_command_line(argc, argv, cl)) return *done;
        return run(cl);
    } catch (const std::bad_alloc&) {
        return fail(kExitSoftware, "out of memory");
    } catch (const std::system_error& e) {
        return fail(kExitSoftware, std::string("out of resources: ") + e.what());  // a thread, say
    } catch (const std::exception& e) {
        return fail(kExitSoftware, std::string("internal error: ") + e.what());
    }
}
