// The bound operation that sends a feature wish to the vendor service.
#include "app/app.h"
#include "app/bindings/bindings.h"
#include "app/bindings/service_state.h"
#include "client/api_client.h"

namespace xh {
namespace {

OperationResult submitWish(App& app, const Json& args) {
    std::string feature = stringArg(args, 0);
    // The phone is optional; a page that leaves it out sends none.
    std::string phone = args.size() > 1 && !args[1].is_null() ? stringArg(args, 1) : std::string();
    auto client = app.apiClient();
    if (!client) return OperationResult::failure(kClientNotReady);
    auto state = readClientState(app);
    if (!state) return OperationResult::failure(state.error());
    if (auto sent = client->submitWish(state->deviceId, feature, phone); !sent) {
        return OperationResult::failure(sent.error());
    }
    return OperationResult::success();
}

}  // namespace

void registerWishOperations(OperationTable& table) { table.add("SubmitWish", submitWish); }

}  // namespace xh
