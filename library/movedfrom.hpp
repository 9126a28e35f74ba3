// The state behind a movable class of the API, which a move leaves empty.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace objectsplit {

// The state of an object of class type; std::logic_error once it was moved from.
template <class State>
State& stateOf(const std::unique_ptr<State>& state, const char* type) {
    if (!state) {
        throw std::logic_error(std::string("objectsplit::") + type +
                               ": used after it was moved from");
    }
    return *state;
}

}  // namespace objectsplit
