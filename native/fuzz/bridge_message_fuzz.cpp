// Whatever a page posts to the command bridge, the parser answers a call or nothing, never
// crashes, and a call it accepts always has its command and an argument record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "linux/page_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = rizori::linux_shell::parse_bridge_call(text);
    const auto& call = read.call;
    if (!call) {
        if (read.error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (call->args.is_null()) std::abort();
    // The parts it took read back from a message the page's script would build.
    rizori::Json::Object record{{"secret", rizori::Json(call->secret)},
                                {"command", rizori::Json(call->command)},
                                {"args", call->args}};
    const std::string again = rizori::Json(std::move(record)).dump();
    const auto reread = rizori::linux_shell::parse_bridge_call(again).call;
    if (!reread || reread->command != call->command || reread->secret != call->secret ||
        !(reread->args == call->args))
        std::abort();
    // An answer to it is always one JSON record.
    const std::string reply = rizori::linux_shell::bridge_reply(false, rizori::Json(call->command));
    if (!rizori::Json::parse(reply)) std::abort();
    return 0;
}
