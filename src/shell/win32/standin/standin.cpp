// A scripted stand-in for the WebView2 runtime: a WebView2Loader.dll with the loader's entry
// point, whose environment, controller and web view derive from the SDK's own interface
// declarations (methods it does not model answer E_NOTIMPL from generated stubs, and are
// recorded). It has no browser and no JavaScript: a scenario file plays what the engine and the
// page would do, one step after another on the program's UI thread, and a log file records what
// the program did.
//
// Environment (read when the entry point is first called):
//   BREVANTO_STANDIN_SCENARIO  the scenario file (UTF-8, one step a line, fields split by tabs)
//   BREVANTO_STANDIN_LOG       the log, appended to (one record a line, fields split by tabs)
//
// Scenario lines: "set NAME VALUE" (environment-call, environment-result, controller-call,
// controller-result, script-result: the HRESULT a step returns or completes with; apartment-check
// 0: accept creation outside a single-threaded apartment), "hold environment|controller|script"
// (that completion waits for a "release" step), and the steps run one after another on the UI
// thread: await NAME [COUNT] (until the program made COUNT such calls, or second-exit), load,
// load-fail STATUS, navigate URI, redirect URI, new-window URI, request METHOD URI HEADERS BODY,
// message SOURCE TEXT, browser-exit, render-exit, minimize, restore, close-window, end-session,
// second-launch, release NAME. {{KEY}} and {{BRIDGE}} in a request or message stand for the
// invoke key and bridge address the program's page script carries.
//
// The stand-in behaves as the documented runtime does where the program's correctness depends
// on it: creation and every call must come from a single-threaded apartment's thread (else
// RPC_E_CHANGED_MODE, or RPC_E_WRONG_THREAD for a call from another thread); completion handlers
// run later, never inside the call that started them; callbacks run one at a time, so that
// while a handler runs a nested message loop no other event or completion is delivered (the
// step waits, and the log says "reentered"); Cancel and Handled are read when the handler
// returns; a deferred resource request is answered when its deferral completes; a response's
// header text is read as a page's Headers would see it (repeated fields joined with ", ");
// once the browser process has exited, its controllers and web views are closed.
#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "webview2_stubs.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

// ---- Text -----------------------------------------------------------------------------------

std::string utf8(const wchar_t* text) {
  // With a length of -1 the terminator is converted too, so size counts it: "ab" gives 3 and a
  // string of 2 characters. The second call writes its final zero onto the string's own
  // terminator. Null and empty text both come back empty.
  if (!text || !*text) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  // The length is passed explicitly here, so no terminator is counted, and an empty text returns
  // early because the conversion call rejects a length of zero.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// COM strings handed to the program are freed by it with CoTaskMemFree, so they must come from the
// matching allocator. The size is in bytes and includes the terminator.
LPWSTR co_copy(const std::string& text) {
  const std::wstring w = wide(text);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (copy) std::memcpy(copy, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return copy;
}

// Common end of the string getters. An empty text still allocates its terminator, so a null result
// means that memory ran out and not that the text was empty.
HRESULT copy_out(const std::string& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_copy(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A field of a record: tabs, line ends and backslashes escaped.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Undoes escape. An unknown escape loses its backslash and keeps the character, which also covers
// the doubled backslash; a single backslash at the very end of the text stays as it is.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Empty fields are kept, so n separators give n + 1 fields: "a", tab, tab, "b" becomes "a", "" and
// "b". An empty line gives one empty field, so the result has at least one element.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    // When no separator is left, end is npos, and as a count npos takes the rest of the line.
    fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

std::string lower(std::string text) {
  // Only ASCII letters change, whatever the locale, so the bytes of UTF-8 characters pass through
  // untouched. That is enough for comparing header names.
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Base 0 accepts decimal as well as 0x notation. Failure codes have the top bit set, so 0x80004005
// is too large for a signed parse; it is read unsigned and the cast makes it negative, which is
// what FAILED tests. Text that is no number throws.
HRESULT parse_hresult(const std::string& text) {
  return static_cast<HRESULT>(std::stoul(text, nullptr, 0));
}

std::string env(const char* name) {
  wchar_t buffer[4096];
  const DWORD n = GetEnvironmentVariableW(wide(name).c_str(), buffer, 4096);
  // For a value that does not fit, the call returns the size it needs, which is at least 4096.
  // Such a value is treated like an unset one.
  return n > 0 && n < 4096 ? utf8(buffer) : std::string();
}

// ---- The log --------------------------------------------------------------------------------

HANDLE log_file() {
  // Opened at the first record and kept for the life of the process. Append access sends every
  // write to the end of the file, and the sharing flags let another process, such as the opener
  // recorder or a second launch, write to the same log meanwhile.
  static HANDLE file = [] {
    const std::string path = env("BREVANTO_STANDIN_LOG");
    if (path.empty()) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  return file;
}

void record(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += escape(fields[i]);
  }
  line += '\n';
  // The line is finished first and goes out in one write, so that records made by the thread that
  // waits for a second launch do not land in the middle of it. Without a log file the record is
  // dropped.
  const HANDLE file = log_file();
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT hr = CoGetApartmentType(&type, &qualifier);
  // A thread that has not initialised COM gets "none" only while the process has no multithreaded
  // apartment. Once some other thread has made one, the same thread counts as a member of it,
  // which the qualifier below reports as "implicit-mta".
  if (hr == CO_E_NOTINITIALIZED) return "none";
  if (FAILED(hr)) return "unknown";
  switch (type) {
    case APTTYPE_STA:
    // The first single-threaded apartment of a process has a type of its own, but to the checks
    // here it is as good as any other.
    case APTTYPE_MAINSTA:
      return "sta";
    case APTTYPE_MTA:
      return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? "implicit-mta" : "mta";
    case APTTYPE_NA:
      return "na";
    default:
      return "unknown";
  }
}

// The processes this one has started that are still running.
std::vector<DWORD> child_processes() {
  std::vector<DWORD> children;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // A snapshot that cannot be taken looks like having no children. WebView::fire calls this before
  // and after the handlers and compares the two lists.
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

// ---- COM objects ----------------------------------------------------------------------------

template <class Stub>
class Object : public Stub {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The out pointer is cleared before the interface is looked at, so a refused request leaves
    // null behind, as COM requires. Every interface that is answered gets the same pointer, with a
    // reference that belongs to the caller.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !Stub::standin_answers(iid)) return E_NOINTERFACE;
    *out = static_cast<Stub*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is copied to a local because the object may be gone after the delete, and the member
  // with it.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  // A new object starts with one reference, owned by whoever created it. Ref's constructor takes
  // that one over, and getters that store a new object straight into the out parameter pass it to
  // the program.
  std::atomic<ULONG> references_{1};
};

// Owns one reference to a COM object. The constructor from a pointer adopts a reference that
// already exists, retain adds one to a borrowed pointer, and out adds one for the receiver. Mixing
// up the first two either frees an object too early or leaks it.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  // The argument is taken by value, so its reference is already counted; after the swap the old
  // pointer is released when the argument goes out of scope. Assigning a Ref to itself works for
  // the same reason.
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  // For pointers that belong to someone else, such as a completion handler the program passes in
  // and may release as soon as the call returns.
  static Ref retain(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // A reference handed out to the caller.
  T* out() const {
    if (p_) p_->AddRef();
    return p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace

// Stands outside the unnamed namespace and so has external linkage. A call to a method that is not
// modelled leaves its name in the log, where a scenario that strays beyond the model shows up.
HRESULT standin_unimplemented(const char* method) noexcept {
  record({"unimplemented", method});
  return E_NOTIMPL;
}

namespace {

class Environment;
// Named ahead because Engine refers to the latest controller and web view, while their classes
// call back into the engine.
class Controller;
class WebView;

// ---- The engine: the scenario, the UI thread and the calls ---------------------------------

struct Completion {
  std::string name;  // "environment", "controller", "script"
  // Run by Engine::pump on the UI thread. The name is what a "hold" line is matched with;
  // ExecuteScript queues its completions as "execute".
  std::function<void()> deliver;
};

// Holds the scenario and drives it. The timer message reaches pump through the program's own
// message loop; pump delivers one completion or runs the next step, and both enter the program
// through call_program, which marks the time a handler runs. The program's calls come back through
// check_thread and count, and the counts let an "await" step go on. Apart from second_exits the
// state has no lock, since it belongs to the UI thread.
class Engine {
 public:
  static Engine& get() {
    // Never deleted, so no destructor releases the program's handlers while the process is
    // shutting down.
    static Engine* engine = new Engine();  // lives until the process ends
    return *engine;
  }

  // First call on the UI thread: the scenario and the stand-in's timer window.
  void start() {
    // Later calls change nothing: the thread of the first call stays the UI thread that others are
    // compared with. It must run a message loop, or the timer is never delivered and the scenario
    // stands still.
    if (started_) return;
    started_ = true;
    ui_thread_ = GetCurrentThreadId();
    load_scenario();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Engine::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"BrevantoWebView2StandIn";
    RegisterClassW(&window_class);
    // A message-only window is neither shown nor reached by broadcasts; it only gives the timer a
    // window procedure on this thread.
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, window_class.hInstance, nullptr);
    SetTimer(window_, 1, 10, nullptr);
  }

  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }

  // Every modelled call passes here: recorded when it comes from another thread.
  HRESULT check_thread(const char* method) {
    if (!on_ui_thread()) {
      record({"wrong-thread", method, apartment()});
      return RPC_E_WRONG_THREAD;
    }
    // On the right thread a wrong apartment is only recorded here; the two creation calls refuse
    // it themselves. The check is on by default, and "set apartment-check 0" turns it off.
    if (apartment() != "sta" && config_hresult("apartment-check", 1) != 0) {
      record({"not-sta", method, apartment()});
    }
    return S_OK;
  }

  // Counts run from the start and do not go down. "await Navigate 2" therefore means the second
  // Navigate of the run, not two more from now, and passes at once if both have been made.
  void count(const std::string& name) { ++counts_[name]; }

  // Completions queue in the order of the calls that started them. Nothing is delivered here, so a
  // handler cannot run before the call it belongs to has returned.
  void complete_later(std::string name, std::function<void()> deliver) {
    completions_.push_back({std::move(name), std::move(deliver)});
  }

  // A callback into the program: one at a time.
  template <class F>
  void call_program(const std::string& what, F&& f) {
    // While f runs, depth_ is above zero, and a pump that a nested message loop brings about
    // delivers nothing. The name and the flag are pushed and popped together, so pump can name the
    // handler that is running and log its re-entry once.
    ++depth_;
    handler_stack_.push_back(what);
    reentry_recorded_.push_back(false);
    f();
    reentry_recorded_.pop_back();
    handler_stack_.pop_back();
    --depth_;
  }

  // Settings are filled in only by load_scenario, so a value holds for the whole run. The caller
  // chooses what an absent setting means: success for results, 1 for the apartment check.
  HRESULT config_hresult(const std::string& name, HRESULT otherwise = S_OK) const {
    auto it = config_.find(name);
    return it == config_.end() ? otherwise : parse_hresult(it->second);
  }

  // False only while the handlers of a "browser-exit" step run.
  bool browser_alive = true;
  // Goes up at each browser exit. Environments and web views remember the number they were made
  // under, so older ones stay closed even when browser_alive is true again.
  int browser_generation = 0;
  // Both strings are read out of the scripts the program registers and stay empty until then;
  // substitute puts them into requests and messages.
  std::string invoke_key;
  std::string bridge_url;
  // The window given for the latest controller, on which the minimize, restore and close-window
  // steps act.
  HWND parent = nullptr;
  Ref<WebView> web_view;  // the latest
  Ref<Controller> controller;

 private:
  Engine() = default;

  // Sorts the lines into settings, holds and steps. The whole file is read before the first step
  // runs, so it does not matter where a "set" or "hold" stands, while steps keep their order.
  // Without a scenario path there are no steps, and completions are still delivered.
  void load_scenario() {
    const std::string path = env("BREVANTO_STANDIN_SCENARIO");
    if (path.empty()) return;
    std::ifstream in(wide(path).c_str(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // The file is opened in binary mode, so a Windows line end leaves its carriage return
      // behind.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      auto fields = split(line, '\t');
      // Unescaping comes after the split, so an escaped tab becomes part of a field and does not
      // start a new one.
      for (auto& field : fields) field = unescape(field);
      // A "set" or "hold" with too few fields falls through to the steps and is logged as an
      // unknown step when its turn comes.
      if (fields[0] == "set" && fields.size() >= 3) {
        config_[fields[1]] = fields[2];
      } else if (fields[0] == "hold" && fields.size() >= 2) {
        held_.push_back(fields[1]);
      } else {
        steps_.push_back(std::move(fields));
      }
    }
    record({"scenario", std::to_string(steps_.size())});
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The timer is dispatched by whichever loop is running on the thread, a nested one inside a
    // handler included. That is how pump gets to notice re-entry.
    if (message == WM_TIMER || message == WM_APP) {
      get().pump();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  bool held(const std::string& name) const {
    return std::find(held_.begin(), held_.end(), name) != held_.end();
  }

 public:
  // One action a call (a completion, or a step), so that the program's own message loop runs
  // between any two of them, as between the engine's real events; the timer brings the next.
  void pump() {
    if (depth_ > 0) {
      // The program runs a message loop inside one of its handlers: nothing is delivered.
      if (!reentry_recorded_.back()) {
        reentry_recorded_.back() = true;
        record({"reentered", handler_stack_.back()});
      }
      return;
    }
    // Covers the time when a step is under way but no handler is on the stack. Minimizing or
    // ending the session sends messages straight to the program's windows, and a loop run from
    // there would otherwise start the same step again.
    if (pumping_) return;
    pumping_ = true;
    // Completions go before steps. One that is held is passed over, so a later completion with
    // another name can overtake it.
    auto ready = std::find_if(completions_.begin(), completions_.end(),
                              [this](const Completion& c) { return !held(c.name); });
    if (ready != completions_.end()) {
      // Taken out of the queue before it runs: the handler may queue further completions, which
      // would invalidate the iterator.
      Completion completion = std::move(*ready);
      completions_.erase(ready);
      completion.deliver();
    } else {
      // Steps that take no time (a satisfied await, a release) do not count as an action.
      while (next_ < steps_.size()) {
        const std::string command = steps_[next_][0];
        // False means an await that is not satisfied yet. The position stays where it is, and the
        // next timer message tries again.
        if (!run_step(steps_[next_])) break;
        ++next_;
        if (command != "await" && command != "release") break;
      }
    }
    pumping_ = false;
  }

 private:
  bool run_step(const std::vector<std::string>& step);

  bool started_ = false;
  DWORD ui_thread_ = 0;
  HWND window_ = nullptr;
  std::vector<std::vector<std::string>> steps_;
  std::size_t next_ = 0;
  std::map<std::string, std::string> config_;
  std::vector<std::string> held_;
  std::deque<Completion> completions_;
  int depth_ = 0;
  bool pumping_ = false;
  std::vector<std::string> handler_stack_;
  // Runs parallel to handler_stack_: one flag for each handler being called.
  std::vector<bool> reentry_recorded_;

 public:
  std::map<std::string, int> counts_;
  // Atomic because the thread that waits for a second launch raises it while the UI thread reads
  // it.
  std::atomic<int> second_exits{0};
};

Engine& engine() { return Engine::get(); }

// ---- Event arguments ------------------------------------------------------------------------

class Deferral final : public Object<ICoreWebView2DeferralStub> {
 public:
  // For a resource request the callback holds a reference to the event arguments, so they outlive
  // the event until the program lets go of the deferral.
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (HRESULT hr = engine().check_thread("ICoreWebView2Deferral::Complete"); FAILED(hr)) {
      return hr;
    }
    // A second Complete is recorded and refused, so the page does not get two answers to one
    // request.
    if (completed_) {
      record({"deferral-completed-twice"});
      return E_UNEXPECTED;
    }
    completed_ = true;
    if (done_) done_();
    return S_OK;
  }

 private:
  std::function<void()> done_;
  bool completed_ = false;
};

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgsStub> {
 public:
  NavigationStartingArgs(std::string uri, bool user, bool redirect, UINT64 id)
      : uri_(std::move(uri)), user_(user), redirect_(redirect), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = redirect_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel_;
    return S_OK;
  }
  // The value is only stored here. The navigation reads it through cancelled() after the last
  // handler has returned, so the last one to set it decides.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  // One navigation gives the same number to its starting, loading and completed events, which lets
  // the program match them.
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  BOOL user_;
  BOOL redirect_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgsStub> {
 public:
  ContentLoadingArgs(bool error_page, UINT64 id) : error_page_(error_page), id_(id) {}
  // True when the navigation was given a failure, so that the program can tell the engine's error
  // page from the real one.
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    *value = error_page_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }

 private:
  BOOL error_page_;
  UINT64 id_;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgsStub> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = success_;
    return S_OK;
  }
  // After a success this reads as UNKNOWN, because error_status maps the empty failure name to it.
  // The status means something only when IsSuccess is false.
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }

 private:
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class WindowFeatures final : public Object<ICoreWebView2WindowFeaturesStub> {
 public:
  // The window asked for names neither a position nor a size, so the program has to use its own
  // defaults.
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
};

// The frame a request came from; the top-level document's has no parent.
class FrameInfo final : public Object<ICoreWebView2FrameInfo2Stub> {
 public:
  explicit FrameInfo(Ref<FrameInfo> parent) : parent_(std::move(parent)) {}
  HRESULT STDMETHODCALLTYPE get_ParentFrameInfo(ICoreWebView2FrameInfo** value) override {
    *value = parent_.out();
    return S_OK;
  }

 private:
  Ref<FrameInfo> parent_;
};

// `user`: IsUserInitiated. `source`: "top" or "frame" names the requesting frame through
// ICoreWebView2NewWindowRequestedEventArgs3; "unnamed" plays a runtime without that interface.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs3Stub> {
 public:
  NewWindowArgs(std::string uri, bool user, std::string source)
      : uri_(std::move(uri)), user_(user), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Hiding both later interfaces makes the program take the path it has for a runtime that
    // cannot name the source frame. All other requests go to the base class.
    if (source_ == "unnamed" && (IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs2) ||
                                 IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs3))) {
      if (out) *out = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** value) override {
    // For "frame" the result is a frame whose parent is the top one; for other sources it is the
    // top frame itself, whose parent is null. The program tells the two apart by asking for the
    // parent. The local references end here, and the one from out keeps the object alive.
    Ref<FrameInfo> top(new FrameInfo(Ref<FrameInfo>()));
    if (source_ == "frame") {
      Ref<FrameInfo> frame(new FrameInfo(top));
      *value = frame.out();
    } else {
      *value = top.out();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Only whether a view was supplied is kept, for the log; no reference to the view is taken.
    new_window_ = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) override {
    *value = new WindowFeatures();
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }
  bool new_window() const { return new_window_; }

 private:
  std::string uri_;
  BOOL user_;
  std::string source_;
  BOOL handled_ = FALSE;
  bool new_window_ = false;
};

class DownloadOperation final : public Object<ICoreWebView2DownloadOperationStub> {
 public:
  explicit DownloadOperation(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return copy_out(uri_, value); }

 private:
  std::string uri_;
};

class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgsStub> {
 public:
  explicit DownloadStartingArgs(std::string uri) : uri_(std::move(uri)) {}
  // Each call makes a new operation, whose first reference goes to the caller.
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** value) override {
    *value = new DownloadOperation(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  BOOL cancel_ = FALSE;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgsStub> {
 public:
  MessageArgs(std::string source, std::string text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return copy_out(source_, value); }
  // The text is always available as a string, so this does not fail the way it would for a message
  // that was posted as an object.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    return copy_out(text_, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    std::string json = "\"";
    for (char c : text_) {
      if (c == '"' || c == '\\') json += '\\';
      json += c;
    }
    return copy_out(json + "\"", value);
  }

 private:
  std::string source_;
  std::string text_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgsStub> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    *value = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIteratorStub> {
 public:
  // Works on its own copy of the headers, so the iterator stays usable after the request has gone.
  explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (index_ >= headers_.size()) return E_FAIL;
    copy_out(headers_[index_].first, name);
    return copy_out(headers_[index_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = index_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    // The index stops at the end. With two headers the first call moves to 1 and says TRUE, the
    // second moves to 2 and says FALSE, and later calls stay there.
    if (index_ < headers_.size()) ++index_;
    *has = index_ < headers_.size();
    return S_OK;
  }

 private:
  HeaderList headers_;
  std::size_t index_ = 0;
};

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeadersStub> {
 public:
  explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    // Names are compared without regard to case, and the first match wins. A missing header is
    // reported as an error code and not as an empty value, so the program can tell the two apart.
    for (const auto& [n, v] : headers_) {
      if (lower(n) == lower(utf8(name))) return copy_out(v, value);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    *value = FALSE;
    for (const auto& header : headers_) {
      if (lower(header.first) == lower(utf8(name))) *value = TRUE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override {
    *value = new HeaderIterator(headers_);
    return S_OK;
  }

 private:
  HeaderList headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequestStub> {
 public:
  Request(std::string method, std::string uri, HeaderList headers, std::string body)
      : method_(std::move(method)),
        uri_(std::move(uri)),
        headers_(std::move(headers)),
        body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return copy_out(uri_, value); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override { return copy_out(method_, value); }
  // A GET without a body has no stream at all, so the program must cope with null. In other cases
  // each call makes a new stream with its own copy of the body, read from the start.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    *value = body_.empty() && method_ == "GET"
                 ? nullptr
                 : SHCreateMemStream(reinterpret_cast<const BYTE*>(body_.data()),
                                     static_cast<UINT>(body_.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** value) override {
    *value = new RequestHeaders(headers_);
    return S_OK;
  }
  const std::string& uri() const { return uri_; }

 private:
  std::string method_;
  std::string uri_;
  HeaderList headers_;
  std::string body_;
};

class Response final : public Object<ICoreWebView2WebResourceResponseStub> {
 public:
  Response(std::string body, int status, std::string reason, std::string headers)
      : body_(std::move(body)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) override {
    return copy_out(reason_, value);
  }

  // The response as a page's fetch sees it: status, reason, and the header fields by lower-case
  // name in order, a repeated field's values joined with ", " (Headers.get).
  std::vector<std::string> page_view() const {
    // The map sorts the names, so the log does not depend on the order in which the program wrote
    // its headers. The lines "X-A: 1" and "x-a: 2" come out as "x-a: 1, 2".
    std::map<std::string, std::string> fields;
    for (const auto& line : split(headers_, '\n')) {
      std::string text = line;
      // Header lines end in a carriage return and a line feed; the split removed only the second.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      const std::size_t colon = text.find(':');
      if (text.empty() || colon == std::string::npos) continue;
      const std::string name = lower(text.substr(0, colon));
      std::string value = text.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // emplace leaves an existing field alone and returns it, so a repeated value can be appended
      // to the first.
      auto [it, inserted] = fields.emplace(name, value);
      if (!inserted) it->second += ", " + value;
    }
    std::string joined;
    for (const auto& [name, value] : fields) {
      if (!joined.empty()) joined += '\n';
      joined += name + ": " + value;
    }
    return {std::to_string(status_), reason_, joined, body_};
  }

 private:
  std::string body_;
  int status_;
  std::string reason_;
  std::string headers_;
};

class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgsStub> {
 public:
  // Lives through one request. The step fires the event and calls finish itself unless the program
  // took a deferral; in that case completing the deferral calls finish, possibly much later.
  explicit ResourceRequestedArgs(Ref<Request> request) : request_(std::move(request)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    *value = request_.out();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override {
    *value = response_.out();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    if (HRESULT hr = engine().check_thread("put_Response"); FAILED(hr)) return hr;
    // The program may release its response right after this call, so a reference is kept until the
    // answer is read. A response set earlier is released by the assignment.
    response_ = Ref<ICoreWebView2WebResourceResponse>::retain(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    deferred_ = true;
    // The reference in the callback keeps these arguments, with their request and response, alive
    // after the event has ended.
    Ref<ResourceRequestedArgs> self = Ref<ResourceRequestedArgs>::retain(this);
    *value = new Deferral([self] { self->finish(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    *value = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
    return S_OK;
  }
  bool deferred() const { return deferred_; }

  // The request is answered: what the page receives.
  void finish() {
    std::vector<std::string> fields{"response", request_->uri()};
    // The program may leave the request without a response; the log then says "none", and the
    // request still counts as answered for an "await response".
    if (!response_) {
      fields.push_back("none");
    } else {
      // Our own objects only: CreateWebResourceResponse made it.
      for (auto& f : static_cast<Response*>(response_.get())->page_view()) fields.push_back(f);
    }
    record(fields);
    engine().count("response");
  }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  bool deferred_ = false;
};

// ---- Web view -------------------------------------------------------------------------------

class WebView final : public Object<ICoreWebView2_4Stub> {
 public:
  // Remembers the browser generation it was made under; alive compares it with the current one.
  explicit WebView(int generation) : generation_(generation) {}

  // A view ends in one of two ways: its controller is closed, or its browser exits. The last
  // condition covers the moments in which the exit is being reported, and the generation covers
  // the time after.
  bool alive() const {
    return !closed && generation_ == engine().browser_generation && engine().browser_alive;
  }
  HRESULT guard(const char* method) {
    // The thread is checked before the state, so a call from a wrong thread is reported as that
    // even when the view is closed.
    if (HRESULT hr = engine().check_thread(method); FAILED(hr)) return hr;
    if (!alive()) {
      record({"call-on-closed", method});
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
  }

  // Events: handlers by name, kept in order.
  template <class Handler>
  HRESULT add(const char* event, Handler* handler, EventRegistrationToken* token) {
    if (HRESULT hr = guard(event); FAILED(hr)) return hr;
    if (!handler || !token) return E_POINTER;
    // The map keeps plain pointers, so the reference is counted by hand here and given back in
    // remove.
    handler->AddRef();
    // Tokens start at 1 and are not used again, so a zero token left over in the program matches
    // no handler.
    token->value = ++last_token_;
    handlers_[event].push_back({token->value, handler});
    record({"subscribe", event});
    return S_OK;
  }
  // There is no guard here, so handlers can still be removed after the view has closed. An unknown
  // token is ignored and reported as success.
  HRESULT remove(const char* event, EventRegistrationToken token) {
    auto& list = handlers_[event];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == token.value) {
        it->second->Release();
        list.erase(it);
        break;
      }
    }
    return S_OK;
  }
  template <class Handler, class Args>
  void fire(const char* event, Args* args) {
    // Compared with the list taken after the handlers to find programs they started. One that
    // starts and ends in between would be missed, which is why the opener recorder stays alive for
    // a while.
    const auto before = child_processes();
    std::vector<IUnknown*> list;
    // The handlers are copied and referenced first, because one of them may subscribe or
    // unsubscribe while it runs and change the list under the loop.
    for (const auto& [token, handler] : handlers_[event]) {
      handler->AddRef();
      list.push_back(handler);
    }
    // A handler may close the controller and drop the program's last reference; this one keeps the
    // view in place until the event is over.
    Ref<WebView> self = Ref<WebView>::retain(this);
    engine().call_program(event, [&] {
      for (IUnknown* handler : list) {
        // The map knows handlers only as IUnknown, so the type given to fire must be the interface
        // that was subscribed under this event name.
        static_cast<Handler*>(handler)->Invoke(this, args);
      }
    });
    for (IUnknown* handler : list) handler->Release();
    // A program started while the handler ran: the event waited for it.
    for (DWORD child : child_processes()) {
      if (std::find(before.begin(), before.end(), child) == before.end()) {
        record({"child-process-during", event});
      }
    }
  }
  bool has_handlers(const char* event) { return !handlers_[event].empty(); }

// The name serves twice: it forms the handler's type and, as a string, the key in handlers_. The
// string passed to fire must be spelled the same, or the event finds no handlers.
#define STANDIN_EVENT(Name)                                                        \
  HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler, \
                                       EventRegistrationToken* token) override {   \
    return add(#Name, handler, token);                                             \
  }                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { \
    return remove(#Name, token);                                                   \
  }
  // All of these accept subscriptions, but the steps fire only some: SourceChanged and
  // HistoryChanged, for example, are recorded when subscribed and not raised.
  STANDIN_EVENT(NavigationStarting)
  STANDIN_EVENT(ContentLoading)
  STANDIN_EVENT(DownloadStarting)
  STANDIN_EVENT(SourceChanged)
  STANDIN_EVENT(HistoryChanged)
  STANDIN_EVENT(NavigationCompleted)
  STANDIN_EVENT(WebMessageReceived)
  STANDIN_EVENT(NewWindowRequested)
  STANDIN_EVENT(DocumentTitleChanged)
  STANDIN_EVENT(ProcessFailed)
  STANDIN_EVENT(WebResourceRequested)
  STANDIN_EVENT(WindowCloseRequested)
  STANDIN_EVENT(ContainsFullScreenElementChanged)
  STANDIN_EVENT(PermissionRequested)
  STANDIN_EVENT(ScriptDialogOpening)
#undef STANDIN_EVENT

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (HRESULT hr = guard("get_Source"); FAILED(hr)) return hr;
    return copy_out(source, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (HRESULT hr = guard("Navigate"); FAILED(hr)) return hr;
    // Nothing loads yet. The address waits for a "load" or "load-fail" step, and another Navigate
    // before that step replaces it.
    pending = utf8(uri);
    record({"call", "Navigate", pending});
    engine().count("Navigate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (HRESULT hr = guard("NavigateToString"); FAILED(hr)) return hr;
    // The page is logged in full but not made pending, so a following "load" step does not play
    // it, and the source address stays as it was.
    record({"call", "NavigateToString", utf8(html)});
    engine().count("NavigateToString");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (HRESULT hr = guard("Reload"); FAILED(hr)) return hr;
    // A navigation sets source even when it ends in failure, so after a "load-fail" a Reload asks
    // for the failed address again.
    pending = source;
    record({"call", "Reload", source});
    engine().count("Reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    if (HRESULT hr = guard("Stop"); FAILED(hr)) return hr;
    record({"call", "Stop"});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (HRESULT hr = guard("AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    const std::string text = utf8(script);
    // The number tells the scripts apart in the log, where only it and the length in bytes appear,
    // and it becomes part of the id the completion reports.
    const std::size_t index = scripts_++;
    record({"call", "AddScriptToExecuteOnDocumentCreated", std::to_string(index),
            std::to_string(text.size())});
    engine().count("AddScriptToExecuteOnDocumentCreated");
    // The bridge script carries the run's key and the bridge's address: the scenario's page
    // uses them as the real page script would.
    const auto take = [&text](const std::string& marker, std::string& out) {
      // For text that holds var BRIDGE_URL = "x" the marker ends just after the opening quote, and
      // the value runs to the next quote: x. A script without the marker leaves the earlier value
      // alone, so further scripts do not wipe it.
      const std::size_t at = text.find(marker);
      if (at == std::string::npos) return;
      const std::size_t begin = at + marker.size();
      const std::size_t end = text.find('"', begin);
      if (end != std::string::npos) out = text.substr(begin, end - begin);
    };
    take("var INVOKE_KEY = \"", engine().invoke_key);
    take("var BRIDGE_URL = \"", engine().bridge_url);
    if (handler) {
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held =
          Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(handler);
      const std::string id = "script-" + std::to_string(index);
      // The lambda holds the handler and the id by value, since it runs after this call has
      // returned. Its name is the one that "hold script" stops.
      engine().complete_later("script", [held, id] {
        const std::wstring wid = wide(id);
        const HRESULT result = engine().config_hresult("script-result");
        record({"complete", "AddScriptToExecuteOnDocumentCreated", hex(result)});
        engine().call_program("AddScriptToExecuteOnDocumentCreated completed", [&] {
          // The program gets an id only on success; the wide string must live until Invoke
          // returns, because only a pointer to it is passed.
          held->Invoke(result, SUCCEEDED(result) ? wid.c_str() : nullptr);
        });
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (HRESULT hr = guard("ExecuteScript"); FAILED(hr)) return hr;
    record({"call", "ExecuteScript", utf8(script)});
    engine().count("ExecuteScript");
    if (handler) {
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> held =
          Ref<ICoreWebView2ExecuteScriptCompletedHandler>::retain(handler);
      // There is no script engine, so the outcome is fixed: success with the JSON text null. It
      // still arrives later through the queue, as a real result would.
      engine().complete_later("execute", [held] {
        engine().call_program("ExecuteScript completed", [&] { held->Invoke(S_OK, L"null"); });
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (HRESULT hr = guard("PostWebMessageAsJson"); FAILED(hr)) return hr;
    record({"call", "PostWebMessageAsJson", utf8(json)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (HRESULT hr = guard("PostWebMessageAsString"); FAILED(hr)) return hr;
    record({"call", "PostWebMessageAsString", utf8(text)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (HRESULT hr = guard("AddWebResourceRequestedFilter"); FAILED(hr)) return hr;
    filters.push_back(utf8(uri));
    record({"call", "AddWebResourceRequestedFilter", utf8(uri), std::to_string(context)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    if (HRESULT hr = guard("OpenDevToolsWindow"); FAILED(hr)) return hr;
    record({"call", "OpenDevToolsWindow"});
    return S_OK;
  }

  // A filter "scheme:*" or an exact address, as the runtime matches them.
  bool filtered(const std::string& uri) const {
    // A filter "app:*" is compared over its first four characters and matches "app:x"; "*" alone
    // compares nothing and matches every address. A star that is not at the end is an ordinary
    // character.
    for (const auto& filter : filters) {
      if (!filter.empty() && filter.back() == '*' &&
          uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0) {
        return true;
      }
      if (filter == uri) return true;
    }
    return false;
  }

  // The address of the last navigation that was not cancelled; get_Source and Reload use it.
  std::string source = "about:blank";
  // What Navigate or Reload asked for and no load step has played yet; empty when there is nothing
  // to load.
  std::string pending;
  std::vector<std::string> filters;
  bool closed = false;
  UINT64 navigation_id = 0;

 private:
  int generation_;
  INT64 last_token_ = 0;
  std::size_t scripts_ = 0;
  // Each pointer stands for one counted reference, held from add to remove, and the number beside
  // it is the handler's token.
  std::map<std::string, std::vector<std::pair<INT64, IUnknown*>>> handlers_;
};

// ---- Controller and environment -------------------------------------------------------------

class Controller final : public Object<ICoreWebView2ControllerStub> {
 public:
  Controller(HWND parent, Ref<WebView> view) : parent_(parent), view_(std::move(view)) {}

  // The controller has no state of its own for being closed; it asks its view, so both start to
  // refuse calls at the same moment.
  HRESULT guard(const char* method) { return view_->guard(method); }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    if (HRESULT hr = guard("get_IsVisible"); FAILED(hr)) return hr;
    *value = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    if (HRESULT hr = guard("put_IsVisible"); FAILED(hr)) return hr;
    visible_ = value;
    record({"call", "put_IsVisible", std::to_string(value)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override {
    if (HRESULT hr = guard("get_Bounds"); FAILED(hr)) return hr;
    *value = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    if (HRESULT hr = guard("put_Bounds"); FAILED(hr)) return hr;
    // Bounds are stored for get_Bounds but not logged, unlike visibility and focus.
    bounds_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (HRESULT hr = guard("MoveFocus"); FAILED(hr)) return hr;
    record({"call", "MoveFocus"});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return guard("NotifyParentWindowPositionChanged");
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
    *value = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Only the thread is checked, not whether the view is alive, so closing twice or after the
    // browser has exited succeeds. Each call is recorded and counted.
    if (HRESULT hr = engine().check_thread("Close"); FAILED(hr)) return hr;
    record({"call", "Close"});
    engine().count("Close");
    // From here on the guard refuses calls to the controller and to the view, while references the
    // program still holds stay valid.
    view_->closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    if (HRESULT hr = guard("get_CoreWebView2"); FAILED(hr)) return hr;
    *value = view_.out();
    return S_OK;
  }

 private:
  HWND parent_;
  Ref<WebView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
};

class Environment final : public Object<ICoreWebView2EnvironmentStub> {
 public:
  explicit Environment(int generation) : generation_(generation) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Recorded and counted before the checks, so an attempt that is refused below shows in the log
    // and satisfies an await.
    record({"call", "CreateCoreWebView2Controller", apartment()});
    engine().count("CreateCoreWebView2Controller");
    if (HRESULT hr = engine().check_thread("CreateCoreWebView2Controller"); FAILED(hr)) return hr;
    // check_thread lets a wrong apartment pass with a record; creation has to refuse it here.
    if (apartment() != "sta" && engine().config_hresult("apartment-check", 1) != 0) {
      return RPC_E_CHANGED_MODE;
    }
    if (!handler) return E_POINTER;
    // An environment from before a browser exit cannot make controllers any more; the program has
    // to create a new environment.
    if (generation_ != engine().browser_generation) {
      record({"call-on-closed", "CreateCoreWebView2Controller"});
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // A failure set as "controller-call" is returned at once and the handler is not called; one
    // set as "controller-result" reaches the handler later.
    if (HRESULT hr = engine().config_hresult("controller-call"); FAILED(hr)) return hr;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held =
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
    // Copied because the program may have released the environment by the time the completion
    // runs.
    const int generation = generation_;
    engine().complete_later("controller", [held, parent, generation] {
      HRESULT result = engine().config_hresult("controller-result");
      Ref<Controller> controller;
      // The generation is checked once more, since the browser may have exited between the call
      // and this completion, for one while the scenario held it. The call then ends in an
      // invalid-state error without a controller.
      if (SUCCEEDED(result) && generation == engine().browser_generation) {
        Ref<WebView> view(new WebView(generation));
        controller = Ref<Controller>(new Controller(parent, view));
        // Set before the handler runs, so the engine already points to the new objects while the
        // program is told about them. The previous ones lose the engine's reference here.
        engine().web_view = view;
        engine().controller = controller;
        engine().parent = parent;
      } else if (SUCCEEDED(result)) {
        result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      }
      record({"complete", "CreateCoreWebView2Controller", hex(result)});
      // Counted after a failure too, so "await controller" means that the completion came, not
      // that it succeeded.
      engine().count("controller");
      // The pointer is null when creation failed. On success it is lent for the call, and the
      // program adds a reference if it wants to keep it.
      engine().call_program("CreateCoreWebView2Controller completed",
                            [&] { held->Invoke(result, controller.get()); });
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (HRESULT hr = engine().check_thread("CreateWebResourceResponse"); FAILED(hr)) return hr;
    if (!response) return E_POINTER;
    std::string body;
    if (content) {
      LARGE_INTEGER zero{};
      // The program may have just written the stream, which leaves the position at its end;
      // without going back the body would read as empty.
      content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG read = 0;
      // The body is copied in pieces until a read brings nothing or fails, so the response does
      // not depend on the stream afterwards.
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
        body.append(buffer, read);
      }
    }
    *response = new Response(body, status, utf8(reason), utf8(headers));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) override {
    return copy_out("144.0.3719.77", value);
  }
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                 EventRegistrationToken* token) override {
    // The handler is not kept and will not be called; the token only gives the program something
    // to pass to the remove call, which accepts any.
    if (token) token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return S_OK;
  }

 private:
  int generation_;
};

// ---- Scenario steps -------------------------------------------------------------------------

COREWEBVIEW2_WEB_ERROR_STATUS error_status(const std::string& name) {
  if (name == "disconnected") return COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED;
  if (name == "cannot-connect") return COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
  if (name == "host-not-resolved") return COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
  if (name == "timeout") return COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT;
  if (name == "canceled") return COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
  // Any other name ends here, the empty one of a successful navigation included.
  return COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
}

std::string substitute(std::string text) {
  const std::pair<std::string, std::string> values[] = {{"{{KEY}}", engine().invoke_key},
                                                        {"{{BRIDGE}}", engine().bridge_url}};
  for (const auto& [name, value] : values) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
      // Moves past the inserted value, so text in it that looks like a marker is not replaced
      // again and the loop comes to an end.
      at += value.size();
    }
  }
  return text;
}

// A navigation of the top-level document: NavigationStarting, then (unless cancelled) the
// commit and NavigationCompleted; `failure` ends it with the engine's own error page.
void navigation(WebView& view, const std::string& uri, bool user, bool redirect,
                const std::string& failure) {
  // Raised before use, so the first navigation of a view has number 1.
  const UINT64 id = ++view.navigation_id;
  Ref<NavigationStartingArgs> starting(new NavigationStartingArgs(uri, user, redirect, id));
  view.fire<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", starting.get());
  record({"navigation-starting", uri, starting->cancelled() ? "cancelled" : "allowed"});
  // A cancelled navigation leaves the source address unchanged. The second test is for a handler
  // that closed the view: it must not hear of any further events.
  if (starting->cancelled() || !view.alive()) return;
  // Changed before ContentLoading, so a handler that asks for the source during that event sees
  // the new address.
  view.source = uri;
  Ref<ContentLoadingArgs> loading(new ContentLoadingArgs(!failure.empty(), id));
  view.fire<ICoreWebView2ContentLoadingEventHandler>("ContentLoading", loading.get());
  if (!view.alive()) return;
  Ref<NavigationCompletedArgs> completed(
      new NavigationCompletedArgs(failure.empty(), error_status(failure), id));
  view.fire<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", completed.get());
  record({"navigation-completed", uri, failure.empty() ? "success" : failure});
}

// Runs one step. False is returned only for an await whose count has not been reached; all other
// steps return true even when they find nothing to act on, so a scenario does not get stuck on
// them.
bool Engine::run_step(const std::vector<std::string>& step) {
  const std::string& command = step[0];
  const auto arg = [&step](std::size_t i) { return i < step.size() ? step[i] : std::string(); };
  // Stays valid through the step: web_view is replaced only by a completion, and pump delivers
  // none while a step runs. It is null until the first controller has been made.
  WebView* view = web_view.get();
  if (command == "await") {
    const int wanted = step.size() > 2 ? std::stoi(step[2]) : 1;
    // Ends of second launches are counted by another thread and so have their own atomic counter.
    // A name not yet counted reads as 0.
    const int have = step[1] == "second-exit" ? second_exits.load() : counts_[step[1]];
    return have >= wanted;
  }
  if (command == "release") {
    // Removes the hold for good: the waiting completions become deliverable, and later ones with
    // this name are not stopped either.
    held_.erase(std::remove(held_.begin(), held_.end(), arg(1)), held_.end());
    return true;
  }
  // Await and release return before this line, so an await that is tried at every timer message
  // does not fill the log.
  record({"step", command});
  if (command == "load" || command == "load-fail") {
    // The program's latest Navigate or Reload.
    if (!view) return true;
    // Emptied before the events fire, so a Navigate that a handler makes in answer stays pending
    // for the next load step.
    const std::string uri = std::exchange(view->pending, std::string());
    if (uri.empty()) {
      record({"nothing-to-load"});
      return true;
    }
    // A "load-fail" needs its STATUS, since navigation takes an empty failure for a success.
    navigation(*view, uri, false, false, command == "load" ? "" : arg(1));
  } else if (command == "navigate" || command == "redirect") {
    // The page moves by itself here: "navigate" plays a user's click, "redirect" a redirection
    // without one. An address the program has pending is left alone.
    if (view) navigation(*view, arg(1), command == "navigate", command == "redirect", "");
  } else if (command == "new-window") {
    if (!view) return true;
    // new-window URI [user|script] [top|frame|unnamed]
    Ref<NewWindowArgs> args(
        new NewWindowArgs(arg(1), arg(2) != "script", arg(3).empty() ? "top" : arg(3)));
    // Only the word "script" makes the request count as not started by the user; with both
    // optional fields left out it comes from the user and the top frame.
    view->fire<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", args.get());
    record({"new-window", arg(1), args->handled() ? "handled" : "unhandled",
            args->new_window() ? "new-view" : "no-view"});
  } else if (command == "request") {
    // request METHOD URI HEADERS(\n-separated "Name: value") BODY
    if (!view) return true;
    HeaderList headers;
    // The markers are replaced before the lines are split. Each line is cut at its first colon, so
    // a value such as an address keeps its own colons; a line without a colon is skipped.
    for (const auto& line : split(substitute(arg(3)), '\n')) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      headers.emplace_back(line.substr(0, colon), value);
    }
    const std::string uri = substitute(arg(2));
    // A request that no filter matches does not reach the program. It is still logged and counted,
    // so an "await response" works in both cases.
    if (!view->filtered(uri)) {
      record({"response", uri, "unfiltered"});
      count("response");
      return true;
    }
    Ref<ResourceRequestedArgs> args(new ResourceRequestedArgs(
        Ref<Request>(new Request(arg(1), uri, std::move(headers), substitute(arg(4))))));
    view->fire<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested", args.get());
    // If the program took a deferral, completing it gives the answer. That holds even when it was
    // completed inside the handler, so the request is not answered twice.
    if (!args->deferred()) args->finish();
  } else if (command == "download") {
    // download URI: the engine names no document and no user action.
    if (!view) return true;
    Ref<DownloadStartingArgs> args(new DownloadStartingArgs(arg(1)));
    view->fire<ICoreWebView2DownloadStartingEventHandler>("DownloadStarting", args.get());
    // Read after the handlers have returned, so the log shows what the program finally decided.
    record({"download", arg(1), args->cancelled() ? "cancelled" : "allowed"});
  } else if (command == "message") {
    if (!view) return true;
    // message SOURCE TEXT [NEXT]: with NEXT, the top-level document goes on to NEXT within the
    // same turn, before the program's loop runs again (a document change racing the answer).
    Ref<MessageArgs> args(new MessageArgs(arg(1), substitute(arg(2))));
    view->fire<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived", args.get());
    if (!arg(3).empty() && view->alive()) navigation(*view, arg(3), false, false, "");
  } else if (command == "browser-exit" || command == "render-exit") {
    if (!view) return true;
    const bool browser = command == "browser-exit";
    if (browser) {
      // The flag closes the views while the handlers run; the new generation keeps them closed
      // once the flag is set again below. When only the renderer exits, neither changes and the
      // view goes on working.
      browser_alive = false;
      ++browser_generation;
    }
    Ref<ProcessFailedArgs> args(
        new ProcessFailedArgs(browser ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                      : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
    // The web view is closed before its handlers hear of the browser's end.
    view->fire<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", args.get());
    if (browser) browser_alive = true;  // a new environment starts a new browser process
  } else if (command == "minimize" || command == "restore") {
    // ShowWindow calls the window procedure directly, so the program reacts within this step.
    ShowWindow(parent, command == "minimize" ? SW_MINIMIZE : SW_RESTORE);
  } else if (command == "close-window") {
    // Posted and not sent, so the window closes from the program's own loop after this step has
    // finished.
    PostMessageW(parent, WM_CLOSE, 0, 0);
  } else if (command == "end-session") {
    // The system asks every top-level window of the thread, then ends the session.
    std::vector<HWND> windows;
    // The handles are collected first, because the messages sent below can make the program
    // destroy windows.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM list) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND hwnd : windows) SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    record({"end-session", std::to_string(windows.size())});
    for (HWND hwnd : windows) {
      // An earlier message may already have destroyed this window along with another.
      if (IsWindow(hwnd)) SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    }
  } else if (command == "second-launch") {
    // The program started again: it hands over to this one and ends.
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The path is quoted because it may contain spaces, and the line is kept in a string of its
    // own because CreateProcessW needs a buffer it may write to.
    std::wstring line = L"\"" + std::wstring(path) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
      record({"second-launch", "failed"});
      return true;
    }
    CloseHandle(info.hThread);
    // The wait runs on a thread of its own, so this program's message loop stays free to take the
    // handover from the second one. The process handle passes to that thread, which closes it.
    CreateThread(
        nullptr, 0,
        [](void* process) -> DWORD {
          WaitForSingleObject(process, INFINITE);
          DWORD status = 0;
          GetExitCodeProcess(process, &status);
          CloseHandle(process);
          record({"second-exit", std::to_string(status)});
          // Raised after the record is written, so once "await second-exit" passes, the exit
          // status is already in the log.
          ++engine().second_exits;
          return 0;
        },
        info.hProcess, 0, nullptr);
  } else {
    // A misspelt step is logged and passed over, and the scenario goes on.
    record({"unknown-step", command});
  }
  return true;
}

}  // namespace

// The loader's entry point, as the SDK declares it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Engine& e = engine();
  // Comes first because it fixes the UI thread, which the record below compares with, and loads
  // the settings that the checks further down read.
  e.start();
  // Written before anything can be refused, so each attempt is in the log with its apartment,
  // thread and folders.
  record({"call", "CreateCoreWebView2EnvironmentWithOptions", apartment(),
          e.on_ui_thread() ? "ui-thread" : "other-thread", utf8(browser_folder),
          utf8(user_data_folder)});
  e.count("CreateCoreWebView2EnvironmentWithOptions");
  if (options) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) {
      record({"option", "AdditionalBrowserArguments", utf8(text)});
      CoTaskMemFree(text);
    }
    ICoreWebView2EnvironmentOptions4* schemes = nullptr;
    // An options object without this interface is accepted; no schemes are recorded for it then.
    if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                          reinterpret_cast<void**>(&schemes)))) {
      UINT32 count = 0;
      ICoreWebView2CustomSchemeRegistration** list = nullptr;
      if (SUCCEEDED(schemes->GetCustomSchemeRegistrations(&count, &list))) {
        for (UINT32 i = 0; i < count; ++i) {
          LPWSTR name = nullptr;
          BOOL secure = FALSE;
          BOOL authority = FALSE;
          UINT32 origin_count = 0;
          LPWSTR* origins = nullptr;
          // The names and flags start out empty or false, so a getter that fails leaves a defined
          // value for the record.
          list[i]->get_SchemeName(&name);
          list[i]->get_TreatAsSecure(&secure);
          list[i]->get_HasAuthorityComponent(&authority);
          list[i]->GetAllowedOrigins(&origin_count, &origins);
          std::string allowed;
          for (UINT32 j = 0; j < origin_count; ++j) {
            allowed += (j ? " " : "") + utf8(origins[j]);
            // What the getters return belongs to the caller: each origin and then their array are
            // freed, then the scheme's name, and each registration is released before the list
            // itself is freed.
            CoTaskMemFree(origins[j]);
          }
          CoTaskMemFree(origins);
          record({"scheme", utf8(name), secure ? "secure" : "not-secure",
                  authority ? "authority" : "no-authority", allowed});
          CoTaskMemFree(name);
          list[i]->Release();
        }
        CoTaskMemFree(list);
      }
      schemes->Release();
    }
  }
  // Checked after the options have been recorded, so a refused call still shows what it asked for.
  // The thread itself does not lead to a refusal here; it is only logged.
  if (apartment() != "sta" && e.config_hresult("apartment-check", 1) != 0) {
    record({"refused", "CreateCoreWebView2EnvironmentWithOptions", "not-sta"});
    return RPC_E_CHANGED_MODE;
  }
  if (!handler) return E_POINTER;
  // An "environment-call" failure is returned at once without calling the handler, while
  // "environment-result" is passed to the handler later.
  if (HRESULT hr = e.config_hresult("environment-call"); FAILED(hr)) return hr;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held =
      Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
  e.complete_later("environment", [held] {
    const HRESULT result = engine().config_hresult("environment-result");
    Ref<Environment> environment;
    if (SUCCEEDED(result))
      environment = Ref<Environment>(new Environment(engine().browser_generation));
    record({"complete", "CreateCoreWebView2EnvironmentWithOptions", hex(result)});
    // Counted whether or not it succeeded, so "await environment" waits for the completion as
    // such.
    engine().count("environment");
    engine().call_program("CreateCoreWebView2EnvironmentWithOptions completed",
                          [&] { held->Invoke(result, environment.get()); });
  });
  // Success here means only that the request was accepted; the outcome reaches the handler from a
  // later turn of the message loop.
  return S_OK;
}
