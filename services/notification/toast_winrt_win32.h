// Our own declarations of the few Windows Runtime interfaces the toast notifier calls: the
// toast notification manager's statics, the notifier, the toast factory, the toast with its
// events and their arguments, and the XML document's loader. mingw-w64 has none of these
// headers. Each declaration lists the interface's methods in Microsoft's vtable order (the
// order of Microsoft's Windows metadata), so that a slot we call is the slot Windows fills;
// methods we never call keep their slot with their documented parameter shape. The ids are in
// toast_winrt_ids.h, with their sources.
//
// Reference pages (learn.microsoft.com/uwp/api/...):
//   Windows.UI.Notifications.ToastNotificationManager (CreateToastNotifier,
//     CreateToastNotifierWithId, GetTemplateContent),
//   Windows.UI.Notifications.ToastNotifier (Show, Hide, Setting, AddToSchedule,
//     RemoveFromSchedule, GetScheduledToastNotifications),
//   Windows.UI.Notifications.ToastNotification (constructor ToastNotification(XmlDocument);
//     Content, ExpirationTime, Dismissed, Activated, Failed; Tag, Group, SuppressPopup),
//   Windows.UI.Notifications.ToastNotificationManager (History),
//   Windows.UI.Notifications.ToastNotificationHistory (RemoveGroup, RemoveGroup(group,
//     applicationId), Remove(tag, group, applicationId), Remove(tag, group), Remove(tag), Clear,
//     Clear(applicationId)),
//   Windows.UI.Notifications.ToastActivatedEventArgs (Arguments),
//   Windows.UI.Notifications.ToastDismissedEventArgs (Reason: ToastDismissalReason),
//   Windows.UI.Notifications.ToastFailedEventArgs (ErrorCode),
//   Windows.Data.Xml.Dom.XmlDocument (LoadXml, LoadXml(String, XmlLoadSettings),
//     SaveToFileAsync).
// A WinRT property Name is the method pair get_Name / put_Name, an event Name the pair
// add_Name / remove_Name; a runtime class travels as its default interface, Object as
// IInspectable*, an IReference<DateTime> as its IInspectable-derived interface pointer.
#pragma once

#include <windows.h>

#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>

#include "services/notification/toast_winrt_ids.h"

namespace brevanto::notification::winrt {

// COM interfaces have no destructor slot: adding a virtual destructor would shift the vtable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

[[nodiscard]] constexpr GUID to_guid(const winrt_ids::Iid& iid) noexcept {
  return GUID{iid.data1,
              iid.data2,
              iid.data3,
              {iid.data4[0], iid.data4[1], iid.data4[2], iid.data4[3], iid.data4[4], iid.data4[5],
               iid.data4[6], iid.data4[7]}};
}

// Windows.UI.Notifications.ToastTemplateType (Int32): only passed through a slot we never call.
enum class ToastTemplateType : INT32 {};
// Windows.UI.Notifications.NotificationSetting (Int32).
enum class NotificationSetting : INT32 {
  Enabled = 0,
  DisabledForApplication = 1,
  DisabledForUser = 2,
  DisabledByGroupPolicy = 3,
  DisabledByManifest = 4,
};
// Windows.UI.Notifications.ToastDismissalReason (Int32).
enum class ToastDismissalReason : INT32 {
  UserCanceled = 0,
  ApplicationHidden = 1,
  TimedOut = 2,
};

// Windows.Data.Xml.Dom.IXmlDocument: only handed on to the toast factory, never called here,
// so its own methods are not declared (no slot of it is used).
struct IXmlDocument : IInspectable {};

// Windows.Data.Xml.Dom.IXmlDocumentIO.
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml,
                                                        IInspectable* load_settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable* file,
                                                    IInspectable** async_info) = 0;
};

struct IToastNotification;

// Windows.UI.Notifications.IToastActivatedEventArgs.
struct IToastActivatedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) = 0;
};

// Windows.UI.Notifications.IToastDismissedEventArgs.
struct IToastDismissedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Reason(ToastDismissalReason* value) = 0;
};

// Windows.UI.Notifications.IToastFailedEventArgs.
struct IToastFailedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* value) = 0;
};

// The three instances of Windows.Foundation.TypedEventHandler<TSender, TResult> that the toast
// events take. A delegate derives from IUnknown (not IInspectable) and has one method, Invoke.
struct IToastActivatedHandler : IUnknown {  // TypedEventHandler<ToastNotification, Object>
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};
struct IToastDismissedHandler : IUnknown {  // <ToastNotification, ToastDismissedEventArgs>
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender,
                                           IToastDismissedEventArgs* args) = 0;
};
struct IToastFailedHandler : IUnknown {  // <ToastNotification, ToastFailedEventArgs>
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender,
                                           IToastFailedEventArgs* args) = 0;
};

// Windows.UI.Notifications.IToastNotification.
struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IToastDismissedHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Failed(IToastFailedHandler* handler,
                                               EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) = 0;
};

// Windows.UI.Notifications.IToastNotification2: the toast's tag and group, by which the
// notification centre finds it again.
struct IToastNotification2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Tag(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Group(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Group(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SuppressPopup(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SuppressPopup(boolean* value) = 0;
};

// Windows.UI.Notifications.IToastNotificationHistory: the application's toasts in the
// notification centre. The overloads of Remove and Clear are separate slots, in this order.
struct IToastNotificationHistory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RemoveGroup(HSTRING group) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupWithId(HSTRING group, HSTRING application_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTagWithId(HSTRING tag, HSTRING group,
                                                           HSTRING application_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTag(HSTRING tag, HSTRING group) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(HSTRING tag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearWithId(HSTRING application_id) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics2.
struct IToastNotificationManagerStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_History(IToastNotificationHistory** value) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory: the ToastNotification(XmlDocument)
// constructor.
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                            IToastNotification** value) = 0;
};

// Windows.UI.Notifications.IToastNotifier.
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(NotificationSetting* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable* scheduled_toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable* scheduled_toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable** value) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics.
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id,
                                                              IToastNotifier** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(ToastTemplateType type,
                                                       IXmlDocument** value) = 0;
};

#pragma GCC diagnostic pop

}  // namespace brevanto::notification::winrt
