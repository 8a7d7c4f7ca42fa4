// How the end of the user's session reaches the GTK shell, whichever way it comes:
//   - a signal (SIGTERM, SIGHUP, SIGINT: a logout that ends the session's processes, a
//     terminal closing, Ctrl+C);
//   - the session manager's end-of-session request (org.gnome.SessionManager on the session
//     bus, as GTK's own applications register with it);
//   - a shutdown that logind announces on the system bus (PrepareForShutdown), with a delay
//     lock taken in advance so that there is time to save;
//   - the display connection closing (the X server or compositor went first): X11 then calls
//     its I/O error handler, which GDK would end the process in with status 1.
// The first three end the event loop, so that the shell's ordinary exit path runs; the last
// cannot return to the loop and runs the exit path at once. Each way ends with status 0.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace brevanto::shell::gtk {

class SessionEnd {
 public:
  struct Hooks {
    // Ends the event loop; the shell's exit path then runs. Main thread.
    std::function<void()> end_loop;
    // The display connection is gone: runs the exit path now and ends the process with status
    // 0; does not return. Main thread.
    std::function<void()> display_lost;
  };

  // `app_id` names the program to the session manager.
  SessionEnd(std::string app_id, Hooks hooks);
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  // Starts listening, on the main thread, before the loop runs. The bus connections are made
  // in the background: a session without a session manager or logind costs nothing.
  void start();
  // Once the exit path has run: answers a session manager that asked the session to end (or
  // leaves it), and gives back the shutdown delay lock.
  void finish() noexcept;

  // For the X11 I/O error handler.
  void on_display_lost() noexcept;

 private:
  static void on_session_bus(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_client_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* signal, GVariant* parameters,
                               gpointer self) noexcept;
  static void on_system_bus(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_inhibited(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_logind_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* signal, GVariant* parameters,
                               gpointer self) noexcept;
  // Tells the session manager that the session may end, once everything is saved.
  void answer_session_manager() noexcept;
  void end_loop() noexcept;

  std::string app_id_;
  Hooks hooks_;
  std::thread::id main_thread_;
  GCancellable* cancellable_ = nullptr;
  std::vector<guint> signal_sources_;

  GDBusConnection* session_bus_ = nullptr;
  std::string client_path_;  // our registration with the session manager, empty when none
  guint client_subscription_ = 0;
  bool session_manager_ended_ = false;  // the session manager asked, and waits for an answer

  GDBusConnection* system_bus_ = nullptr;
  guint logind_subscription_ = 0;
  int shutdown_lock_ = -1;  // logind's delay lock, a file descriptor
};

}  // namespace brevanto::shell::gtk
