#include "app/operations.h"

#include <exception>

#include "app/bindings/bindings.h"
#include "base/log.h"

namespace xh {

void registerAllOperations(OperationTable& table) {
    registerAppOperations(table);
    registerIntakeOperations(table);
    registerUiStateOperations(table);
    registerComposeOperations(table);
    registerRecognitionOperations(table);
    registerUpdateOperations(table);
    registerWishOperations(table);
    registerHistoryOperations(table);
    registerPreviewOperations(table);
    registerExportOperations(table);
}

void OperationTable::add(const std::string& name, OperationHandler handler) { handlers_[name] = std::move(handler); }

bool OperationTable::contains(const std::string& name) const { return handlers_.count(name) != 0; }

std::vector<std::string> OperationTable::names() const {
    std::vector<std::string> out;
    for (const auto& entry : handlers_) out.push_back(entry.first);
    return out;
}

OperationResult OperationTable::call(App& app, const std::string& name, const Json& args) const {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return OperationResult::failure("未知的操作: " + name);
    try {
        return it->second(app, args.is_array() ? args : Json::array());
    } catch (const ArgumentError& e) {
        return OperationResult::failure(std::string("参数无效: ") + e.what());
    } catch (const std::exception& e) {
        log::error("操作 " + name + " 异常: " + e.what());
        return OperationResult::failure(std::string("操作失败: ") + e.what());
    } catch (...) {
        log::error("操作 " + name + " 出现未知异常");
        return OperationResult::failure("操作失败: 未知错误");
    }
}

namespace {
const Json& argAt(const Json& args, std::size_t index) {
    if (!args.is_array() || index >= args.size()) {
        throw ArgumentError("缺少第 " + std::to_string(index + 1) + " 个参数");
    }
    return args[index];
}
}  // namespace

std::string stringArg(const Json& args, std::size_t index) {
    const Json& v = argAt(args, index);
    if (!v.is_string()) throw ArgumentError("第 " + std::to_string(index + 1) + " 个参数应为文本");
    return v.get<std::string>();
}

std::vector<std::string> stringListArg(const Json& args, std::size_t index) {
    const Json& v = argAt(args, index);
    if (v.is_null()) return {};
    if (!v.is_array()) throw ArgumentError("第 " + std::to_string(index + 1) + " 个参数应为文本列表");
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) throw ArgumentError("第 " + std::to_string(index + 1) + " 个参数应为文本列表");
        out.push_back(item.get<std::string>());
    }
    return out;
}

const Json& objectArg(const Json& args, std::size_t index) {
    const Json& v = argAt(args, index);
    if (!v.is_object()) throw ArgumentError("第 " + std::to_string(index + 1) + " 个参数应为对象");
    return v;
}

}  // namespace xh
