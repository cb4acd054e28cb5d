/*
 * Loads the state record from disk, or creates and repairs it when it cannot be used.
 * loadOrCreateClientState gets the path from clientStatePath, decodes the file and, where an
 * identifier is lacking, makes one with randomDeviceID and stores it through saveClientState. A
 * new identifier is returned only after it was saved; if saving fails, the caller gets the error
 * instead. Nothing is cached in memory and no lock is taken here.
 */
#include "client/client_state.h"

#include <array>
#include <chrono>
#include <filesystem>

#include "base/fileio.h"
#include "base/json.h"
#include "base/paths.h"
#include "client/json_record.h"
#include "base/text.h"
#include "platform/platform.h"

namespace xh {

std::string randomDeviceID() {
    std::array<std::uint8_t, 16> bytes{};
    try {
        platform::secureRandom(bytes.data(), bytes.size());
    } catch (const std::exception&) {
        // The clock value is written in decimal, so this form differs in length from the 39
        // characters of the random one.
        auto now = std::chrono::system_clock::now().time_since_epoch();
        return "device-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }
    return "device-" + hexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> clientStatePath(const std::string& configDir) {
    // Because the directory is made here, both loading and saving work on a first run without a
    // separate setup step.
    if (auto made = makeDirectories(configDir); !made) return wrapError("创建状态目录失败", made.error());
    return fromPath(toPath(configDir) / "client_state.json");
}

std::string encodeClientState(const ClientState& state) {
    Json record = Json::object();
    record["deviceId"] = state.deviceId;
    record["lastSeenPublishedAt"] = state.lastSeenPublishedAt;
    return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status saveClientState(const std::string& configDir, const ClientState& state) {
    auto path = clientStatePath(configDir);
    if (!path) return Error{path.error()};
    std::string content;
    try {
        content = encodeClientState(state);
    } catch (const std::exception& e) {
        return wrapError("序列化客户端状态失败", e.what());
    }
    return writeWholeFile(*path, content);
}

Result<ClientState> loadOrCreateClientState(const std::string& configDir) {
    auto path = clientStatePath(configDir);
    if (!path) return Error{path.error()};

    std::error_code ec;
    // When exists() cannot tell, for instance for lack of permission, it sets `ec`. The code then
    // goes on to the read, which can report the problem, instead of replacing an identity that may
    // be there.
    if (!std::filesystem::exists(toPath(*path), ec) && !ec) {
        ClientState fresh{randomDeviceID(), ""};
        if (auto saved = saveClientState(configDir, fresh); !saved) return Error{saved.error()};
        return fresh;
    }
    auto content = readWholeFile(*path);
    if (!content) return wrapError("读取状态文件失败", content.error());

    ClientState state;
    // Blank content would fail to parse and be treated as damage. Skipping it leaves deviceId
    // empty, which the check at the end repairs without a backup.
    if (!trimUnicodeSpace(*content).empty()) {
        Status decoded = decodeRecord(*content, {{"deviceId", &state.deviceId},
                                                 {"lastSeenPublishedAt", &state.lastSeenPublishedAt}});
        if (!decoded) {
            // Keep the damaged bytes for whoever wants to look at them; the
            // program carries on with a new identity either way.
            (void)writeWholeFile(*path + ".bak", *content);
            // Starts from a fresh record because decodeRecord may have filled part of `state`
            // before it failed, as with {"deviceId":5,"lastSeenPublishedAt":"x"}.
            ClientState fresh{randomDeviceID(), ""};
            if (auto saved = saveClientState(configDir, fresh); !saved) {
                return wrapError("重建状态文件失败", saved.error());
            }
            return fresh;
        }
    }
    // Covers a blank file, "null", and an object whose deviceId is missing or blank.
    // lastSeenPublishedAt is kept. Trimming serves only the test; a usable identifier is returned
    // exactly as stored.
    if (trimUnicodeSpace(state.deviceId).empty()) {
        state.deviceId = randomDeviceID();
        if (auto saved = saveClientState(configDir, state); !saved) return Error{saved.error()};
    }
    return state;
}

}  // namespace xh
