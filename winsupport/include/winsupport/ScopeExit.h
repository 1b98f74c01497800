// Runs a function when the scope ends, on every path, unless dismissed first.
#pragma once

#include <utility>

namespace qv {

template <typename Function>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Function function) noexcept : function_(std::move(function)) {}
    ScopeExit(ScopeExit&& other) noexcept : function_(std::move(other.function_)), armed_(std::exchange(other.armed_, false)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;
    ~ScopeExit() {
        if (armed_) function_();
    }

    // The clean-up is no longer wanted (the work it undoes is kept).
    void Dismiss() noexcept { armed_ = false; }
    // Runs the clean-up now rather than at the end of the scope.
    void RunNow() {
        if (std::exchange(armed_, false)) function_();
    }

private:
    Function function_;
    bool armed_ = true;
};

template <typename Function>
[[nodiscard]] ScopeExit<Function> scope_exit(Function function) noexcept {
    return ScopeExit<Function>(std::move(function));
}

}  // namespace qv
