// clipboard_peer: another application's end of the X CLIPBOARD selection, for the clipboard tests.
//   clipboard_peer --display :N own --requests FILE [--ready FILE] [--offer NAME DATAFILE]...
//     Takes the selection with the given targets, each answered with the bytes of its file, and
//     appends the name of every target a requestor asks for (TARGETS included) to FILE, a line
//     each. The ready file is written once the selection is held. Runs until SIGTERM or SIGINT,
//     or until another client takes the selection.
//   clipboard_peer --display :N targets --out FILE
//     Writes the targets that the selection's holder offers, a name a line.
//   clipboard_peer --display :N read --target NAME --out FILE
//     Writes the bytes that the holder gives for one target; FILE "-" is the standard output.
//   clipboard_peer --display :N paste-files --into FOLDER [--out FILE]
//     Pastes as a file manager does: reads the holder's text/uri-list and copies every local file
//     and folder it names (folders with all they hold) into FOLDER under its own name, writing
//     "copied NAME" a line for each to FILE (or the standard output). A name already in FOLDER is
//     a failure, as is a URI that names no local file.
// Exit status 0 on success, 1 when nobody holds the selection or the holder refuses the target,
// 2 on a usage error or another failure.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// A holder that never answers a conversion is a failure.
constexpr auto kAnswerLimit = std::chrono::seconds(10);

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int)
{
    g_stop = 1;
}

struct Arguments {
    std::string display;
    std::string mode;
    std::string requests;
    std::string ready;
    std::string out;
    std::string target;
    std::string into;
    std::vector<std::pair<std::string, std::string>> offered; // target name, data file
};

bool Parse(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool more = i + 1 < argc;
        if (word == "--display" && more)
            arguments.display = argv[++i];
        else if (word == "--requests" && more)
            arguments.requests = argv[++i];
        else if (word == "--ready" && more)
            arguments.ready = argv[++i];
        else if (word == "--out" && more)
            arguments.out = argv[++i];
        else if (word == "--offer" && i + 2 < argc) {
            arguments.offered.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (word == "--target" && more)
            arguments.target = argv[++i];
        else if (word == "--into" && more)
            arguments.into = argv[++i];
        else if (arguments.mode.empty() &&
                 (word == "own" || word == "targets" || word == "read" || word == "paste-files"))
            arguments.mode = word;
        else
            return false;
    }
    if (arguments.mode == "own")
        return !arguments.requests.empty();
    if (arguments.mode == "targets")
        return !arguments.out.empty();
    if (arguments.mode == "read")
        return !arguments.out.empty() && !arguments.target.empty();
    if (arguments.mode == "paste-files")
        return !arguments.into.empty();
    return false;
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The standard output for an empty path or "-".
bool WriteFile(const std::string& path, const std::string& bytes)
{
    if (path.empty() || path == "-") {
        std::cout.write(bytes.data(), std::streamsize(bytes.size()));
        std::cout.flush();
        return bool(std::cout);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

std::string AtomName(Display* display, Atom atom)
{
    if (atom == None)
        return "None";
    char* name = XGetAtomName(display, atom);
    std::string text = name ? name : "";
    if (name)
        XFree(name);
    return text;
}

// Waits for an event that `wanted` accepts, handling none of the others.
template <typename Wanted>
bool WaitFor(Display* display, XEvent& event, Wanted wanted)
{
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (wanted(event))
                return true;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    return false;
}

// A server time for the selection's ownership, from a property change of our own window.
Time ServerTime(Display* display, Window window)
{
    const Atom stamp = XInternAtom(display, "RD_CLIPBOARD_PEER_TIME", False);
    XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    if (!WaitFor(display, event, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == stamp;
        }))
        return CurrentTime;
    return event.xproperty.time;
}

class Owner {
public:
    Owner(Display* display, const Arguments& arguments) : m_display(display), m_requests(arguments.requests, std::ios::app)
    {
        m_clipboard = XInternAtom(display, "CLIPBOARD", False);
        m_targets = XInternAtom(display, "TARGETS", False);
        m_timestamp = XInternAtom(display, "TIMESTAMP", False);
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, m_window, PropertyChangeMask);
        for (const auto& [name, file] : arguments.offered) {
            std::string bytes;
            if (!ReadFile(file, bytes))
                m_failed = true;
            m_data[XInternAtom(display, name.c_str(), False)] = std::move(bytes);
        }
    }

    int Run(const std::string& ready)
    {
        if (m_failed || !m_requests)
            return 2;
        m_time = ServerTime(m_display, m_window);
        XSetSelectionOwner(m_display, m_clipboard, m_window, m_time);
        if (XGetSelectionOwner(m_display, m_clipboard) != m_window)
            return 2;
        if (!ready.empty() && !WriteFile(ready, "owner\n"))
            return 2;
        while (!g_stop) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == SelectionClear && event.xselectionclear.selection == m_clipboard)
                    return 0;
                if (event.type == SelectionRequest)
                    Answer(event.xselectionrequest);
            }
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, 100);
        }
        return 0;
    }

private:
    void Answer(const XSelectionRequestEvent& request)
    {
        m_requests << AtomName(m_display, request.target) << '\n' << std::flush;
        // A requestor of the oldest kind names no property: the target stands for it.
        const Atom property = request.property == None ? request.target : request.property;
        bool given = true;
        if (request.target == m_targets) {
            std::vector<Atom> atoms = {m_targets, m_timestamp};
            for (const auto& entry : m_data)
                atoms.push_back(entry.first);
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
        } else if (request.target == m_timestamp) {
            const long time = long(m_time);
            XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
        } else if (const auto found = m_data.find(request.target);
                   found != m_data.end() && found->second.size() <= MaxPropertyBytes()) {
            XChangeProperty(m_display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(found->second.data()), int(found->second.size()));
        } else {
            given = false;
        }
        XEvent notify{};
        notify.xselection.type = SelectionNotify;
        notify.xselection.display = m_display;
        notify.xselection.requestor = request.requestor;
        notify.xselection.selection = request.selection;
        notify.xselection.target = request.target;
        notify.xselection.property = given ? property : None;
        notify.xselection.time = request.time;
        XSendEvent(m_display, request.requestor, False, NoEventMask, &notify);
        XFlush(m_display);
    }

    // This peer answers in one piece: more than one request can carry is refused.
    std::size_t MaxPropertyBytes() const
    {
        long units = XExtendedMaxRequestSize(m_display);
        if (units == 0)
            units = XMaxRequestSize(m_display);
        return std::size_t(units) * 4 - 64;
    }

    Display* m_display;
    std::ofstream m_requests;
    Atom m_clipboard = None;
    Atom m_targets = None;
    Atom m_timestamp = None;
    Window m_window = None;
    Time m_time = CurrentTime;
    std::map<Atom, std::string> m_data;
    bool m_failed = false;
};

// Converts the selection to `target` and reads the answer, also when it comes in pieces (INCR).
int Convert(Display* display, const std::string& target, Atom& type, int& format, std::string& bytes)
{
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const Atom property = XInternAtom(display, "RD_CLIPBOARD_PEER_DATA", False);
    if (XGetSelectionOwner(display, clipboard) == None)
        return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    XConvertSelection(display, clipboard, XInternAtom(display, target.c_str(), False), property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    if (!WaitFor(display, event,
                 [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window; }))
        return 2;
    if (event.xselection.property == None)
        return 1;
    auto take = [&](std::string& into, Atom& typeRead) {
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &typeRead, &format,
                               &count, &left, &data) != Success)
            return false;
        // Items of format 32 are longs in Xlib's memory.
        const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
        if (data)
            into.append(reinterpret_cast<const char*>(data), count * unit);
        if (data)
            XFree(data);
        return true;
    };
    if (!take(bytes, type))
        return 2;
    if (type != incr)
        return 0;
    // Pieces follow, each announced by a new value of the property; an empty one ends them.
    bytes.clear();
    while (true) {
        if (!WaitFor(display, event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            }))
            return 2;
        std::string piece;
        if (!take(piece, type))
            return 2;
        if (piece.empty())
            return 0;
        bytes += piece;
    }
}

int ReadTargets(Display* display, const std::string& out)
{
    Atom type = None;
    int format = 0;
    std::string bytes;
    const int status = Convert(display, "TARGETS", type, format, bytes);
    if (status != 0)
        return status;
    if (format != 32)
        return 2;
    std::string names;
    const auto* atoms = reinterpret_cast<const long*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size() / sizeof(long); ++i)
        names += AtomName(display, Atom(atoms[i])) + "\n";
    return WriteFile(out, names) ? 0 : 2;
}

int ReadTarget(Display* display, const std::string& target, const std::string& out)
{
    Atom type = None;
    int format = 0;
    std::string bytes;
    const int status = Convert(display, target, type, format, bytes);
    if (status != 0)
        return status;
    return WriteFile(out, bytes) ? 0 : 2;
}

int FromHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local path of a file URI ("file:///a%20b", "file://localhost/a"); empty for any other.
std::string LocalPath(const std::string& uri)
{
    std::string rest;
    if (uri.rfind("file:///", 0) == 0)
        rest = uri.substr(7);
    else if (uri.rfind("file://localhost/", 0) == 0)
        rest = uri.substr(16);
    else
        return {};
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && FromHex(rest[i + 1]) >= 0 && FromHex(rest[i + 2]) >= 0) {
            path += char(FromHex(rest[i + 1]) * 16 + FromHex(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

// The URIs of a URI list: one a line, CR LF or LF; '#' lines are comments.
std::vector<std::string> UrisOf(const std::string& list)
{
    std::vector<std::string> uris;
    std::size_t from = 0;
    while (from < list.size()) {
        std::size_t end = list.find('\n', from);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            uris.push_back(line);
        from = end + 1;
    }
    return uris;
}

int PasteFiles(Display* display, const std::string& into, const std::string& out)
{
    namespace fs = std::filesystem;
    Atom type = None;
    int format = 0;
    std::string list;
    const int status = Convert(display, "text/uri-list", type, format, list);
    if (status != 0)
        return status;
    std::string copied;
    for (const std::string& uri : UrisOf(list)) {
        const fs::path source = LocalPath(uri);
        std::error_code error;
        if (source.empty() || !fs::exists(fs::symlink_status(source, error)))
            return 2;
        const fs::path target = fs::path(into) / source.filename();
        if (fs::exists(fs::symlink_status(target, error)))
            return 2;
        // As a file manager copies: a folder with all it holds, links as links.
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error)
            return 2;
        copied += "copied " + source.filename().string() + "\n";
    }
    return WriteFile(out, copied) ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    if (!Parse(argc, argv, arguments))
        return 2;
    Display* display = XOpenDisplay(arguments.display.empty() ? nullptr : arguments.display.c_str());
    if (!display)
        return 2;
    int status = 2;
    if (arguments.mode == "own") {
        std::signal(SIGTERM, OnStop);
        std::signal(SIGINT, OnStop);
        Owner owner(display, arguments);
        status = owner.Run(arguments.ready);
    } else if (arguments.mode == "targets") {
        status = ReadTargets(display, arguments.out);
    } else if (arguments.mode == "paste-files") {
        status = PasteFiles(display, arguments.into, arguments.out);
    } else {
        status = ReadTarget(display, arguments.target, arguments.out);
    }
    XCloseDisplay(display);
    return status;
}
