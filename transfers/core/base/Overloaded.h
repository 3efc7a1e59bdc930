#pragma once

namespace fv_transfers {

// One visitor for std::visit made of lambdas, one per alternative: an alternative that none of
// them takes does not compile, which is the point of visiting instead of switching on a code.
template <typename... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace fv_transfers
