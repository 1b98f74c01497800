// One owner for every kind of handle: the traits say what "none" is and how a value is closed, and the
// owner closes a valid value exactly once, on every path.
//
// A traits type provides
//   using Type = ...;
//   static Type Invalid() noexcept;
//   static bool IsValid(Type) noexcept;
//   void Close(Type) noexcept;       (static, or a member when the traits carry state, e.g. an injected
//                                     platform that does the closing)
#pragma once

#include <utility>

namespace qv {

template <typename Traits>
class UniqueResource : private Traits {  // an empty traits type costs no space
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Type value) noexcept : value_(value) {}
    UniqueResource(Type value, Traits traits) noexcept : Traits(std::move(traits)), value_(value) {}
    // Empty, with traits that carry state.
    explicit UniqueResource(Traits traits) noexcept : Traits(std::move(traits)) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : Traits(std::move(other.AsTraits())), value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            Reset();
            AsTraits() = std::move(other.AsTraits());
            value_ = other.Release();
        }
        return *this;
    }
    ~UniqueResource() { Reset(); }

    Type Get() const noexcept { return value_; }
    bool Valid() const noexcept { return Traits::IsValid(value_); }
    explicit operator bool() const noexcept { return Valid(); }

    // Gives up ownership without closing.
    Type Release() noexcept { return std::exchange(value_, Traits::Invalid()); }

    void Reset(Type value = Traits::Invalid()) noexcept {
        Type old = std::exchange(value_, value);
        if (Traits::IsValid(old)) AsTraits().Close(old);
    }

    // For calls that hand the value out through an out-parameter: whatever was held is closed first.
    Type* Receive() noexcept {
        Reset();
        return &value_;
    }

private:
    Traits& AsTraits() noexcept { return *this; }

    Type value_ = Traits::Invalid();
};

// Traits for the common case: a pointer-like value whose "none" is null, closed by a plain function.
template <typename T, auto CloseFunction>
struct NullIsNoneTraits {
    using Type = T;
    static Type Invalid() noexcept { return Type(); }
    static bool IsValid(Type value) noexcept { return value != Type(); }
    static void Close(Type value) noexcept { CloseFunction(value); }
};

}  // namespace qv
