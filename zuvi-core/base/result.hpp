/*
 * Lets a function return success or failure directly: a plain value converts to a successful
 * Result, and err() builds a wrapper that converts to a failed one. The caller tests ok() before
 * reading value() or error(), and asserts check that order in debug builds. ZUVI_TRY hands a
 * failure up to the caller's own Result type.
 */
#pragma once
// A value or an error, without exceptions. Every module function that can fail
// returns one of these; callers must look at it.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zuvi {

// A type of its own keeps failure distinct from success even when T and E are the same, as in a
// Result of two strings.
template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
    // Decay stores a copy or a moved value, not a reference; a literal becomes a const char*,
    // which a std::string error can be built from.
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // Chosen on a temporary or std::move(r): the value can be moved out, after which `r` still
    // reports ok().
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> v_;
};

struct Unit {};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // Makes "return {};" mean success.
    Result() = default;
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2> e) : e_(E(std::move(e.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    E& error() & { assert(failed_); return e_; }
    const E& error() const& { assert(failed_); return e_; }
    E&& error() && { assert(failed_); return std::move(e_); }

private:
    // Exists on success too, so E must be default-constructible here; `failed_` alone decides the
    // outcome.
    E e_{};
    bool failed_ = false;
};

}  // namespace zuvi

// Early return of a failed result, converting its error to the caller's type.
#define ZUVI_TRY(expr)                                           \
    do {                                                         \
        auto zuvi_try_r_ = (expr);                               \
        if (!zuvi_try_r_.ok()) return ::zuvi::err(std::move(zuvi_try_r_).error()); \
    } while (0)
