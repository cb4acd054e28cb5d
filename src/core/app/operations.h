#pragma once
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace xh {

class App;

// The answer to one bound call: a JSON value, or the error text the page shows.
struct OperationResult {
    bool ok = true;
    Json value;
    std::string error;

    static OperationResult success(Json value = nullptr) { return {true, std::move(value), {}}; }
    static OperationResult failure(std::string message) { return {false, nullptr, std::move(message)}; }
};

// A bound operation: positional JSON arguments (a JSON array) in, result out.
using OperationHandler = std::function<OperationResult(App&, const Json& args)>;

// Name -> handler. Filled once at start-up, read concurrently afterwards.
class OperationTable {
public:
    void add(const std::string& name, OperationHandler handler);
    bool contains(const std::string& name) const;
    // Every registered name, sorted (the host tells the page what it offers).
    std::vector<std::string> names() const;
    // Unknown names, malformed arguments and stray exceptions all come back as
    // failures with a readable message; a call never takes the process down.
    OperationResult call(App& app, const std::string& name, const Json& args) const;

private:
    std::map<std::string, OperationHandler> handlers_;
};

// Argument helpers for handlers: throw ArgumentError on a missing or mistyped
// argument, which call() reports as a failed call.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::string stringArg(const Json& args, std::size_t index);
std::vector<std::string> stringListArg(const Json& args, std::size_t index);
const Json& objectArg(const Json& args, std::size_t index);

// Every subsystem registers its operations here; see operations.cpp.
void registerAllOperations(OperationTable& table);

}  // namespace xh
