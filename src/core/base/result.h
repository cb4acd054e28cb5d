#pragma once
#include <optional>
#include <string>
#include <utility>

namespace xh {

// An error as the user reads it: a Chinese sentence, optionally followed by
// ": " and the cause's own message (see wrapError).
struct Error {
    std::string message;
};

inline Error wrapError(const std::string& what, const std::string& cause) {
    return Error{what + ": " + cause};
}

// A value or an error. Expected failures (a damaged file, a missing folder)
// travel as values; exceptions are kept for programming mistakes.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_->message; }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

// For operations that give nothing back but may fail.
class Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}
    static Status success() { return {}; }
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_->message; }

private:
    std::optional<Error> error_;
};

}  // namespace xh
