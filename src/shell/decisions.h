// The answers the program's policies give the shell: one enum for each question, and the facts
// a shell reports with a request to leave the window.
#pragma once

namespace brevanto::shell {

// May the window go to this address? (Refuse: the address may go to the user's own programs.)
enum class NavigationDecision { Allow, Refuse };

// What becomes of a page's request for a new window. The program answers Deny to every one.
enum class NewWindowAnswer { Allow, Create, Deny };

// Which document asked for a navigation or a new window, as far as the engine says: the window's
// top-level document, one of its frames, or a request the engine cannot place.
enum class Requester { TopLevelDocument, Frame, Unknown };

// Whether the request came from the user's own action (a click, a key) as the engine says
// (WebView2: IsUserInitiated; WebKitGTK: the navigation action's user gesture).
enum class UserAction { Yes, No };

}  // namespace brevanto::shell
