// What the GTK shell and its web-process extension (web_extension.cpp) say to each other. The
// extension runs inside WebKit's web process, where the engine knows which frame does what;
// it reports facts to the window's web view as user messages and takes no decision of its own
// beyond refusing, before they leave, the top-level requests that the navigation rules refuse.
#pragma once

#include <cstddef>

namespace brevanto::shell::gtk {

// The extension's file, looked for under "<prefix>/<BREVANTO_WEB_EXTENSION_DIR>" for each folder
// above the executable's (the install prefix, or the build folder).
inline constexpr char kWebExtensionFile[] = "libbrevanto-web-extension.so";

// Initialisation data (UI process -> extension): whether top-level navigations are judged, the
// application host and the shell's local scheme.
inline constexpr char kInitialisationType[] = "(bss)";

// Extension -> UI process: a new document in the top-level frame (its window object was just
// made, before any of its scripts ran): the document's token, drawn for it alone, and the
// frame's address at that moment. The UI process takes the first such report after a commit
// whose address is the committed one as the committed document; a document made in the frame
// without a commit (a `javascript:` address whose result replaces the page) is nobody's.
inline constexpr char kDocumentCreated[] = "brevanto:document-created";
inline constexpr char kDocumentCreatedType[] = "(ss)";

// Extension -> UI process: a bridge message, the token and the address of the document whose
// post function sent it, and whether that frame is the top-level one. A longer message is not
// sent at all (the gate would drop it: WebGate's kMaxMessageBytes).
inline constexpr std::size_t kMaxBridgeMessageBytes = 32 * 1024 * 1024;
inline constexpr char kBridgeMessage[] = "brevanto:bridge-message";
inline constexpr char kBridgeMessageType[] = "(sssb)";

// Extension -> UI process: a top-level navigation (or one hop of its redirects) that the
// navigation rules refuse; its request was cancelled before it left.
inline constexpr char kRefusedNavigation[] = "brevanto:refused-navigation";
inline constexpr char kRefusedNavigationType[] = "(s)";

// Where a refused request is sent instead: the shell's own scheme, whose handler fails it at
// once. (A request cancelled outright would make the engine commit an empty document in place
// of the page; a failed provisional load leaves the page as it was.)
inline constexpr char kRefusedNavigationTarget[] = "local://localhost/.refused-navigation";

// The page-world global through which the bridge's page script takes the extension's post
// function at document start (and deletes it); present in top-level documents only.
inline constexpr char kNativePostGlobal[] = "__brevantoNativePost__";

}  // namespace brevanto::shell::gtk
