// Ferryline stand-in: keeps what OrchardSvc hands it, answers from that or
// from its settings file, sends the log-on events from its own thread and
// journals every call.
#define FERRYLINE_BUILDING
#include "platform/ferryline/ferryline.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/codec/md5.h"

namespace {

std::mutex g_lock;
// Holds g_lock from construction to the end of the enclosing scope; the exports and the event
// thread take one around each read or write of g_state, and SaveState and LoadState run inside a
// caller's Guard.
struct Guard {
  std::lock_guard<std::mutex> hold{g_lock};
};

// Everything below is guarded by g_lock.
struct State {
  // Gates: FRLI_StartSvr needs initialised and FRLI_LogOn needs started, and FRLI_Term clears all
  // three by assigning a fresh State.
  bool initialised = false;
  bool started = false;
  bool loggedOn = false;
  // The event thread copies callback and context once at its start and passes context to every
  // callback inside FRLI_EVENT.
  FRLI_CALLBACK callback = nullptr;
  void* context = nullptr;
  // The share list last given to FRLI_AddShareDir or read back by LoadState; sharesGiven decides
  // whether SaveState writes a [shares] section.
  std::vector<FRLI_SHARE_DIR> shares;
  bool sharesGiven = false;
  // FRLI_AddShareDir only parks the account here. FRLI_SetAccount moves it into user and
  // passwordDigest, hashing the password, and sets accountApplied. Until then FRLI_GetAccount
  // falls back to the settings file.
  std::wstring pendingUser, pendingPassword;
  bool accountGiven = false;
  bool accountApplied = false;
  std::wstring user, passwordDigest;
  // Set by FRLI_SetCustomAddress, or by a state file with a non-empty host. While it is false,
  // FRLI_GetSvrAddress reads host and port from the settings file.
  bool addressGiven = false;
  std::wstring host;
  uint32_t port = 21;
  // The log-on event thread. Only EndEventThread takes it out, joins it and closes it.
  HANDLE eventThread = nullptr;
};
State g_state;

// Finds the directory of the module holding this function, with its trailing separator, from an
// address inside that module. The unchanged-refcount flag means no FreeLibrary is owed. A failed
// call, or a path that fills MAX_PATH, gives an empty string, so every fallback file becomes a
// bare relative name.
std::wstring ModuleDir() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModuleDir), &self);
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring dir(path, n < MAX_PATH ? n : 0);
  const size_t bar = dir.find_last_of(L"\\/");
  return bar == std::wstring::npos ? std::wstring() : dir.substr(0, bar + 1);
}

// Uses the variable's value when it is set and fits. On success n excludes the terminator, but a
// too-small buffer returns the size it would need, hence n < MAX_PATH. Otherwise it uses fallback
// beside the module.
std::wstring FileFromEnv(const wchar_t* variable, const wchar_t* fallback) {
  wchar_t value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(variable, value, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return value;
  return ModuleDir() + fallback;
}

// Reads one key of the [ftp] section. The file is read again on every call, so an edit takes
// effect at the next call. Values past 511 units come back cut.
std::wstring Setting(const wchar_t* key, const wchar_t* fallback) {
  const std::wstring file = FileFromEnv(L"FERRYLINE_SETTINGS", L"Ferryline.ini");
  wchar_t value[512] = {};
  GetPrivateProfileStringW(L"ftp", key, fallback, value, 512, file.c_str());
  return value;
}

// A missing or empty key gives fallback. Text that does not start with digits parses to 0, so for
// the init, start and logon gates any non-numeric value refuses.
uint64_t SettingNumber(const wchar_t* key, uint64_t fallback) {
  const std::wstring text = Setting(key, L"");
  if (text.empty()) return fallback;
  return wcstoull(text.c_str(), nullptr, 10);
}

// Converts for journal lines; a failed conversion gives an empty string.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Stops at the first zero or at max units, so a fixed-size share field with no terminator is still
// bounded. Null gives empty.
std::wstring Text(const wchar_t* text, size_t max = SIZE_MAX) {
  if (!text) return {};
  size_t n = 0;
  while (n < max && text[n]) ++n;
  return std::wstring(text, n);
}

// Opens, appends one CRLF line and closes on every call, so other processes can read between
// lines. A file that cannot be opened drops the line.
void Journal(const std::string& line) {
  const std::wstring file = FileFromEnv(L"FERRYLINE_JOURNAL", L"ferryline_journal.txt");
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\r\n";
  DWORD done = 0;
  WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr);
  CloseHandle(h);
}

// Copies text into a zero-filled buffer of units, always terminated.
void CopyOut(wchar_t* buffer, size_t units, const std::wstring& text) {
  // units must be at least 1. Example: 100 units of text into FRLI_TEXT_UNITS copies
  // FRLI_TEXT_UNITS-1 units and leaves the last one zero.
  if (!buffer) return;
  ZeroMemory(buffer, units * sizeof(wchar_t));
  const size_t n = text.size() < units - 1 ? text.size() : units - 1;
  CopyMemory(buffer, text.data(), n * sizeof(wchar_t));
}

// Hashes the password's ANSI code-page bytes and spells the 16 digest bytes as 32 upper-case hex
// digits, high nibble first: byte 0x9A gives "9A". An empty password gives an empty string, not a
// digest.
std::wstring PasswordDigest(const std::wstring& password) {
  if (password.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, password.data(), int(password.size()), nullptr, 0, nullptr, nullptr);
  std::string ansi(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, password.data(), int(password.size()), ansi.data(), n, nullptr, nullptr);
  uint8_t digest[16];
  MD5Digest(ansi.data(), ansi.size(), digest);
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring out;
  for (uint8_t b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::wstring StateFile() { return FileFromEnv(L"FERRYLINE_STATE", L"Ferryline_state.ini"); }

// Under g_lock: what was given, into the state file, in the layout the
// profile functions read back. Written whole in one write (a profile write a
// key rewrote the file each time, 0.4 s a push at 100 directories), to a
// file beside it that then takes its place: a stop half-way leaves the state
// before it.
void SaveState() {
  const std::wstring file = StateFile();
  // The UTF-16 mark first, so that paths of any language survive.
  std::wstring text = L"\xFEFF";
  // Adds one name=value line. Each section is written only when its flag is set, so a part never
  // given is absent rather than empty.
  auto key = [&text](const std::wstring& name, const std::wstring& value) {
    text.append(name).append(L"=").append(value).append(L"\r\n");
  };
  if (g_state.accountApplied) {
    text += L"[account]\r\n";
    key(L"user", g_state.user);
    key(L"pswd_md5", g_state.passwordDigest);
  }
  if (g_state.addressGiven) {
    text += L"[address]\r\n";
    key(L"host", g_state.host);
    key(L"port", std::to_wstring(g_state.port));
  }
  if (g_state.sharesGiven) {
    text += L"[shares]\r\n";
    // Writes count first, then localN, ftpN and flagN for N from 0: the keys LoadState asks for.
    key(L"count", std::to_wstring(g_state.shares.size()));
    for (size_t i = 0; i < g_state.shares.size(); ++i) {
      const FRLI_SHARE_DIR& e = g_state.shares[i];
      const std::wstring n = std::to_wstring(i);
      // Reads are bounded by the field size, as the entries came from the caller and may lack a
      // terminator.
      key(L"local" + n, Text(e.localPath, FRLI_PATH_UNITS));
      key(L"ftp" + n, Text(e.ftpPath, FRLI_PATH_UNITS));
      key(L"flag" + n, std::to_wstring(e.flag));
    }
  }
  const std::wstring next = file + L".new";
  HANDLE h = CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  // Counts in bytes, two per UTF-16 unit, including the byte-order mark.
  const DWORD bytes = DWORD(text.size() * sizeof(wchar_t));
  const bool written = WriteFile(h, text.data(), bytes, &done, nullptr) && done == bytes;
  CloseHandle(h);
  // A short write or a failed replace deletes the .new file and leaves the earlier state file as
  // it was. The caller is not told.
  if (!written || !MoveFileExW(next.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(next.c_str());
}

// Values longer than FRLI_PATH_UNITS-1 come back cut, which is what a share field can hold.
std::wstring StateText(const wchar_t* section, const wchar_t* key, const std::wstring& file) {
  wchar_t value[FRLI_PATH_UNITS] = {};
  GetPrivateProfileStringW(section, key, L"", value, FRLI_PATH_UNITS, file.c_str());
  return value;
}

// Zero-fills the field and copies at most FRLI_PATH_UNITS-1 units, so the field always ends in
// zero.
void CopyIn(wchar_t (&field)[FRLI_PATH_UNITS], const std::wstring& text) {
  ZeroMemory(field, sizeof field);
  CopyMemory(field, text.data(), (text.size() < FRLI_PATH_UNITS - 1 ? text.size() : FRLI_PATH_UNITS - 1) * sizeof(wchar_t));
}

// Under g_lock: the state file, when there is one, into the kept state.
void LoadState() {
  const std::wstring file = StateFile();
  // With no state file the kept state is left as it was, and the getters keep answering from the
  // settings file.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const std::wstring user = StateText(L"account", L"user", file);
  const std::wstring digest = StateText(L"account", L"pswd_md5", file);
  // An account is taken when either value is non-empty. An address is taken only with a non-empty
  // host, and its port defaults to 21.
  if (!user.empty() || !digest.empty()) {
    g_state.user = user;
    g_state.passwordDigest = digest;
    g_state.accountApplied = true;
  }
  const std::wstring host = StateText(L"address", L"host", file);
  if (!host.empty()) {
    g_state.host = host;
    g_state.port = GetPrivateProfileIntW(L"address", L"port", 21, file.c_str());
    g_state.addressGiven = true;
  }
  // A missing count reads as 0, which leaves an empty list with sharesGiven false. Larger counts
  // load at most the first 10000 entries.
  const UINT count = GetPrivateProfileIntW(L"shares", L"count", 0, file.c_str());
  g_state.shares.clear();
  for (UINT i = 0; i < count && i < 10000; ++i) {
    const std::wstring n = std::to_wstring(i);
    FRLI_SHARE_DIR e = {};
    CopyIn(e.localPath, StateText(L"shares", (L"local" + n).c_str(), file));
    CopyIn(e.ftpPath, StateText(L"shares", (L"ftp" + n).c_str(), file));
    e.flag = GetPrivateProfileIntW(L"shares", (L"flag" + n).c_str(), 0, file.c_str());
    g_state.shares.push_back(e);
  }
  g_state.sharesGiven = count != 0;
}

// Snapshots callback and context under the lock, then reads the event list and the delay from
// settings. It calls the callback once for each non-empty comma-separated item, in order, and
// journals each result; with no callback the result is 0. Example: "0,,5" sends 0 and then 5.
DWORD WINAPI EventThread(void*) {
  FRLI_CALLBACK callback;
  FRLI_EVENT event = {};
  {
    Guard g;
    callback = g_state.callback;
    event.context = g_state.context;
  }
  const std::wstring events = Setting(L"events", L"0,1,2,5,6");
  // As a slow FTP server program would: the log-on is answered later.
  Sleep(DWORD(SettingNumber(L"eventdelay", 0)));
  size_t at = 0;
  while (at < events.size()) {
    size_t end = events.find(L',', at);
    if (end == std::wstring::npos) end = events.size();
    const std::wstring item = events.substr(at, end - at);
    // Steps past the comma. After the last item end equals size, so at becomes size+1 and the loop
    // ends.
    at = end + 1;
    if (item.empty()) continue;
    // _wtoi gives 0 for non-numeric text, so such an item sends type 0.
    const int type = _wtoi(item.c_str());
    // The callback may call back into the library: no lock is held here.
    const int result = callback ? callback(type, &event) : 0;
    Journal("event type=" + std::to_string(type) + " result=" + std::to_string(result));
  }
  return 0;
}

// Waits for the event thread outside the lock, as its callbacks take it.
void EndEventThread() {
  HANDLE thread;
  {
    Guard g;
    // Taking the handle and clearing it under the lock lets only one caller join and close it.
    thread = g_state.eventThread;
    g_state.eventThread = nullptr;
  }
  if (!thread) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace

extern "C" {

// Succeeds only with a non-empty program path and an init setting other than 0; only then does it
// load the state file and keep callback and context. A refused call leaves g_state untouched.
int FRLI_Init(const wchar_t* serverProgram, FRLI_CALLBACK callback, void* context) {
  const std::wstring program = Text(serverProgram);
  const bool ok = !program.empty() && SettingNumber(L"init", 1) != 0;
  {
    Guard g;
    if (ok) {
      LoadState();
      g_state.initialised = true;
      g_state.callback = callback;
      g_state.context = context;
    }
  }
  Journal("FRLI_Init program=" + Utf8(program) + " callback=" + (callback ? "set" : "none") +
          " context=" + (context ? "set" : "none") + " result=" + (ok ? "1" : "0"));
  return ok ? 1 : 0;
}

// Joins the event thread first, outside the lock, then resets every field, including callback,
// shares and account. The state file stays for the next FRLI_Init.
void FRLI_Term(void) {
  EndEventThread();
  {
    Guard g;
    g_state = State();
  }
  Journal("FRLI_Term");
}

// Needs a successful FRLI_Init since the last FRLI_Term, and a start setting other than 0.
int FRLI_StartSvr(void) {
  bool ok;
  {
    Guard g;
    ok = g_state.initialised && SettingNumber(L"start", 1) != 0;
    if (ok) g_state.started = true;
  }
  Journal(std::string("FRLI_StartSvr result=") + (ok ? "1" : "0"));
  return ok ? 1 : 0;
}

// Clears started only. A running event thread goes on until FRLI_LogOut or FRLI_Term joins it.
void FRLI_StopSvr(void) {
  {
    Guard g;
    g_state.started = false;
  }
  Journal("FRLI_StopSvr");
}

// Needs started and a logon setting other than 0. Any earlier event thread is joined before the
// new one is created.
int FRLI_LogOn(void) {
  bool ok;
  {
    Guard g;
    ok = g_state.started && SettingNumber(L"logon", 1) != 0;
    if (ok) g_state.loggedOn = true;
  }
  Journal(std::string("FRLI_LogOn result=") + (ok ? "1" : "0"));
  if (!ok) return 0;
  EndEventThread();  // a second log-on sends its events anew
  // If CreateThread fails, null is stored, and EndEventThread then has nothing to wait for.
  HANDLE thread = CreateThread(nullptr, 0, EventThread, nullptr, 0, nullptr);
  Guard g;
  g_state.eventThread = thread;
  return 1;
}

// Returns only after every callback of the event thread has returned.
void FRLI_LogOut(void) {
  EndEventThread();
  {
    Guard g;
    g_state.loggedOn = false;
  }
  Journal("FRLI_LogOut");
}

void FRLI_HeartBeat(void) { Journal("FRLI_HeartBeat"); }

// Replaces the whole share list and the pending account, then saves. A null entries gives an empty
// list whatever count says. Each entry is journalled as [local|ftp|flag].
void FRLI_AddShareDir(const wchar_t* user, const wchar_t* password, const FRLI_SHARE_DIR* entries, uint32_t count) {
  // The password never reaches the journal: one "*" per character.
  std::string line = "FRLI_AddShareDir user=" + Utf8(Text(user)) + " pswd=" + std::string(Text(password).size(), '*') +
                     " count=" + std::to_string(entries ? count : 0);
  Guard g;
  g_state.pendingUser = Text(user);
  g_state.pendingPassword = Text(password);
  g_state.accountGiven = true;
  g_state.shares.assign(entries, entries ? entries + count : entries);
  g_state.sharesGiven = true;
  SaveState();
  for (const FRLI_SHARE_DIR& e : g_state.shares)
    line += " [" + Utf8(Text(e.localPath, FRLI_PATH_UNITS)) + "|" + Utf8(Text(e.ftpPath, FRLI_PATH_UNITS)) + "|" +
            std::to_string(e.flag) + "]";
  Journal(line);
}

// Copies at most capacity entries and returns how many. A null array copies none and returns 0.
uint32_t FRLI_GetShareDir(FRLI_SHARE_DIR* entries, uint32_t capacity) {
  uint32_t n = 0;
  {
    Guard g;
    if (entries)
      for (; n < capacity && n < g_state.shares.size(); ++n) entries[n] = g_state.shares[n];
  }
  Journal("FRLI_GetShareDir capacity=" + std::to_string(capacity) + " result=" + std::to_string(n));
  return n;
}

uint32_t FRLI_GetShareDirCount(void) {
  uint32_t n;
  {
    Guard g;
    n = uint32_t(g_state.shares.size());
  }
  Journal("FRLI_GetShareDirCount result=" + std::to_string(n));
  return n;
}

// Without a prior FRLI_AddShareDir this does nothing. Only the digest is kept and saved, never the
// plain password.
void FRLI_SetAccount(void) {
  {
    Guard g;
    if (g_state.accountGiven) {
      g_state.user = g_state.pendingUser;
      g_state.passwordDigest = PasswordDigest(g_state.pendingPassword);
      g_state.accountApplied = true;
      SaveState();
    }
  }
  Journal("FRLI_SetAccount");
}

// Always returns 1. Answers from the applied account; when it has neither user nor digest, answers
// with setting user (default anonymous) and the digest of setting pswd. The password buffer gets
// the digest.
int FRLI_GetAccount(wchar_t* user, wchar_t* password) {
  std::wstring u, digest;
  {
    Guard g;
    if (g_state.accountApplied) {
      u = g_state.user;
      digest = g_state.passwordDigest;
    }
  }
  if (u.empty() && digest.empty()) {
    u = Setting(L"user", L"anonymous");
    digest = PasswordDigest(Setting(L"pswd", L""));
  }
  CopyOut(user, FRLI_TEXT_UNITS, u);
  CopyOut(password, FRLI_TEXT_UNITS, digest);
  Journal("FRLI_GetAccount user=" + Utf8(u) + " pswd=" + Utf8(digest));
  return 1;
}

// From now on this wins over the settings file, and it is saved for later loads.
void FRLI_SetCustomAddress(const wchar_t* host, uint32_t port) {
  {
    Guard g;
    g_state.host = Text(host);
    g_state.port = port;
    g_state.addressGiven = true;
    SaveState();
  }
  Journal("FRLI_SetCustomAddress host=" + Utf8(Text(host)) + " port=" + std::to_string(port));
}

// Returns 1 when an address was given, or when the settings file has a host. Example: nothing
// given and no settings host with port 2121 gives 0, an empty host and port 0, while the journal
// still shows 2121.
int FRLI_GetSvrAddress(wchar_t* host, uint32_t* port) {
  std::wstring h;
  uint32_t p;
  bool given;
  {
    Guard g;
    given = g_state.addressGiven;
    h = g_state.host;
    p = g_state.port;
  }
  if (!given) {
    h = Setting(L"host", L"");
    p = uint32_t(SettingNumber(L"port", 21));
  }
  const int result = (given || !h.empty()) ? 1 : 0;
  CopyOut(host, FRLI_TEXT_UNITS, result ? h : std::wstring());
  if (port) *port = result ? p : 0;
  Journal("FRLI_GetSvrAddress host=" + Utf8(h) + " port=" + std::to_string(p) + " result=" + std::to_string(result));
  return result;
}

// Answers straight from settings on every call, so the value can change between calls.
uint32_t FRLI_GetConnUserCount(void) {
  const uint32_t n = uint32_t(SettingNumber(L"users", 0));
  Journal("FRLI_GetConnUserCount result=" + std::to_string(n));
  return n;
}

// Either pointer may be null; that value is then only journalled.
void FRLI_GetNetIO(uint64_t* received, uint64_t* sent) {
  const uint64_t in = SettingNumber(L"netin", 0), out = SettingNumber(L"netout", 0);
  if (received) *received = in;
  if (sent) *sent = out;
  Journal("FRLI_GetNetIO received=" + std::to_string(in) + " sent=" + std::to_string(out));
}

}  // extern "C"
