#include "core/ThreadEnd.h"

#include <type_traits>
#include <utility>

namespace {

// The calling thread's TThreadEnd. A plain pointer: nothing runs when the thread's storage goes.
thread_local TThreadEnd* tCurrent = nullptr;
static_assert(std::is_trivially_destructible_v<decltype(tCurrent)>);

} // namespace

TThreadEnd::TThreadEnd()
{
    if (tCurrent == nullptr) {
        tCurrent = this;
        FOuter = true;
    }
}

TThreadEnd::~TThreadEnd()
{
    if (!FOuter)
        return;
    // A callback may ask for another one; it runs too.
    while (!FAtEnd.empty()) {
        std::function<void()> atEnd = std::move(FAtEnd.back());
        FAtEnd.pop_back();
        try {
            atEnd();
        } catch (...) {
        }
    }
    tCurrent = nullptr;
}

bool TThreadEnd::AtEnd(std::function<void()> atEnd)
{
    if (tCurrent == nullptr)
        return false;
    tCurrent->FAtEnd.push_back(std::move(atEnd));
    return true;
}

bool TThreadEnd::Held() { return tCurrent != nullptr; }
