#pragma once
// What the bindings that talk to the vendor service share.
#include "app/app.h"
#include "base/result.h"
#include "client/client_state.h"

namespace xh {

inline constexpr const char* kClientNotReady = "服务客户端未初始化，请稍后重试";

// This installation's state in the configuration folder, made on first use.
inline Result<ClientState> readClientState(App& app) {
    auto state = loadOrCreateClientState(app.configDir());
    if (!state) return wrapError("读取客户端状态失败", state.error());
    return state;
}

}  // namespace xh
