// Interface ids of the Windows Runtime toast and XML classes that the Windows notifier calls.
// Portable, so that the ids of the parameterized event handlers can be checked on every system
// against the rule that derives them (see the tests).
//
// Sources: the ids of plain interfaces are those of Microsoft's Windows metadata
// (Windows.UI.Notifications and Windows.Data.Xml.Dom in the Windows SDK), as Microsoft's own
// projection publishes them (github.com/microsoft/windows-rs, crates/libs/windows/src/Windows/
// UI/Notifications/mod.rs and Data/Xml/Dom/mod.rs). The ids of the TypedEventHandler instances
// are not written in any metadata: Windows derives them from the instance's type signature by
// the rule "Guid generation for parameterized types" of the Windows Runtime type system
// (learn.microsoft.com/uwp/winrt-cref/winrt-type-system); the signatures are given below each.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brevanto::notification::winrt_ids {

struct Iid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::array<std::uint8_t, 8> data4;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
inline constexpr Iid kToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
// Windows.UI.Notifications.IToastNotifier
inline constexpr Iid kToastNotifier = {
    0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};
// Windows.UI.Notifications.IToastNotificationFactory
inline constexpr Iid kToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
// Windows.UI.Notifications.IToastNotification, the default interface of ToastNotification
inline constexpr Iid kToastNotification = {
    0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
// Windows.UI.Notifications.IToastNotification2 (Tag, Group, SuppressPopup)
inline constexpr Iid kToastNotification2 = {
    0x9dfb9fd1, 0x143a, 0x490e, {0x90, 0xbf, 0xb9, 0xfb, 0xa7, 0x13, 0x2d, 0xe7}};
// Windows.UI.Notifications.IToastNotificationManagerStatics2 (History)
inline constexpr Iid kToastNotificationManagerStatics2 = {
    0x7ab93c52, 0x0e48, 0x4750, {0xba, 0x9d, 0x1a, 0x41, 0x13, 0x98, 0x18, 0x47}};
// Windows.UI.Notifications.IToastNotificationHistory, the default interface of
// ToastNotificationHistory
inline constexpr Iid kToastNotificationHistory = {
    0x5caddc63, 0x01d3, 0x4c97, {0x98, 0x6f, 0x05, 0x33, 0x48, 0x3f, 0xee, 0x14}};
// Windows.UI.Notifications.IToastActivatedEventArgs
inline constexpr Iid kToastActivatedEventArgs = {
    0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};
// Windows.UI.Notifications.IToastDismissedEventArgs, the default interface of
// ToastDismissedEventArgs
inline constexpr Iid kToastDismissedEventArgs = {
    0x3f89d935, 0xd9cb, 0x4538, {0xa0, 0xf0, 0xff, 0xe7, 0x65, 0x99, 0x38, 0xf8}};
// Windows.UI.Notifications.IToastFailedEventArgs, the default interface of ToastFailedEventArgs
inline constexpr Iid kToastFailedEventArgs = {
    0x35176862, 0xcfd4, 0x44f8, {0xad, 0x64, 0xf5, 0x00, 0xfd, 0x89, 0x6c, 0x3b}};
// Windows.Data.Xml.Dom.IXmlDocument, the default interface of XmlDocument
inline constexpr Iid kXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
// Windows.Data.Xml.Dom.IXmlDocumentIO
inline constexpr Iid kXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};

// Windows.Foundation.TypedEventHandler<TSender, TResult>, the generic delegate itself.
inline constexpr Iid kTypedEventHandler = {
    0x9de1c534, 0x6ae1, 0x11e0, {0x84, 0xe1, 0x18, 0xa9, 0x05, 0xbc, 0xc5, 0x3f}};

// TypedEventHandler<ToastNotification, Object>, the Activated event's handler:
// pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};
//   rc(Windows.UI.Notifications.ToastNotification;{997e2675-059e-4e60-8b06-1760917c8b80});
//   cinterface(IInspectable))
inline constexpr Iid kToastActivatedHandler = {
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
// TypedEventHandler<ToastNotification, ToastDismissedEventArgs>, the Dismissed event's handler:
// pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};
//   rc(Windows.UI.Notifications.ToastNotification;{997e2675-059e-4e60-8b06-1760917c8b80});
//   rc(Windows.UI.Notifications.ToastDismissedEventArgs;{3f89d935-d9cb-4538-a0f0-ffe7659938f8}))
inline constexpr Iid kToastDismissedHandler = {
    0x61c2402f, 0x0ed0, 0x5a18, {0xab, 0x69, 0x59, 0xf4, 0xaa, 0x99, 0xa3, 0x68}};
// TypedEventHandler<ToastNotification, ToastFailedEventArgs>, the Failed event's handler:
// pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};
//   rc(Windows.UI.Notifications.ToastNotification;{997e2675-059e-4e60-8b06-1760917c8b80});
//   rc(Windows.UI.Notifications.ToastFailedEventArgs;{35176862-cfd4-44f8-ad64-f500fd896c3b}))
inline constexpr Iid kToastFailedHandler = {
    0x95e3e803, 0xc969, 0x5e3a, {0x97, 0x53, 0xea, 0x2a, 0xd2, 0x2a, 0x9a, 0x33}};

// Runtime class names, as RoGetActivationFactory and type signatures spell them.
inline constexpr std::u16string_view kToastNotificationManagerClass =
    u"Windows.UI.Notifications.ToastNotificationManager";
inline constexpr std::u16string_view kToastNotificationClass =
    u"Windows.UI.Notifications.ToastNotification";
inline constexpr std::u16string_view kToastDismissedEventArgsClass =
    u"Windows.UI.Notifications.ToastDismissedEventArgs";
inline constexpr std::u16string_view kToastFailedEventArgsClass =
    u"Windows.UI.Notifications.ToastFailedEventArgs";
inline constexpr std::u16string_view kXmlDocumentClass = u"Windows.Data.Xml.Dom.XmlDocument";

}  // namespace brevanto::notification::winrt_ids
