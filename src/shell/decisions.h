// The answers the program's policies give the shell: one enum for each question.
#pragma once

namespace brevanto::shell {

// May the window go to this address? (Refuse: the address goes to the user's own programs.)
enum class NavigationDecision { Allow, Refuse };

// What becomes of a page's request for a new window. The program answers Deny to every one.
enum class NewWindowAnswer { Allow, Create, Deny };

}  // namespace brevanto::shell
