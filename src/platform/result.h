// A value-or-error type for expected failures (missing file, corrupt data).
// C++20 has no std::expected; this is the small subset we need. The error
// carries the operating system's errno where one applies and a sentence that
// names the file and, for parsers, the offset.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tarvell {

struct Error {
    int sysErrno = 0;     // errno of the failing call, 0 when none applies
    std::string message;  // names the object (file, offset) that failed
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}          // NOLINT: implicit by design
    Result(Error error) : state_(std::move(error)) {}      // NOLINT: implicit by design

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

}  // namespace tarvell
