/*
 * Turns each message box and beep into one event-log line and a plain-text drawing on the screen
 * stream. Each call records its event first, then prints, then flushes through show. A failed log
 * write or flush does not stop the run; only the first such loss is kept in lost_ for the caller
 * to report. With waitForEnter, a box returns only after a newline or the end of standard input.
 */
#include "console_ui.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace host {

namespace {

// Escaped as Wine's relay trace escapes strings.
std::string Quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        // u is unsigned, so bytes above 0x7f are compared as 0x80–0xff and print as, for example,
        // \xe9 rather than a negative value.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (u >= 0x20 && u < 0x7f) {
                out += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            }
        }
    }
    return out + "\"";
}

std::string Hex8(unsigned n)
{
    char hex[16];
    // Always eight zero-padded lowercase digits, so 0x40 becomes "00000040".
    std::snprintf(hex, sizeof hex, "%08x", n);
    return hex;
}

const char *IconName(unsigned style)
{
    // Only the icon bits count: style 0x00010040 (MB_SETFOREGROUND | MB_ICONASTERISK) gives 0x40,
    // "information"; 0x00 gives no icon.
    switch (style & 0xF0u) {
    case 0x10: return "stop";
    case 0x20: return "question";
    case 0x30: return "exclamation";
    case 0x40: return "information";
    default: return nullptr;
    }
}

const char *SoundName(unsigned type)
{
    switch (type) {
    case 0x00: return "default";
    case 0x10: return "hand";
    case 0x20: return "question";
    case 0x30: return "exclamation";
    case 0x40: return "asterisk";
    case 0xFFFFFFFFu: return "simple";
    default: return "unknown";
    }
}

}  // namespace

std::string BoxEvent(std::string_view text, std::string_view caption, unsigned style)
{
    return "MessageBoxA(" + Quoted(text) + "," + Quoted(caption) + "," + Hex8(style) + ")";
}

std::string BeepEvent(unsigned type)
{
    return "MessageBeep(" + Hex8(type) + ")";
}

ConsoleUi::ConsoleUi(std::FILE *screen, bool waitForEnter, int eventLog, std::string eventLogPath)
    : screen_(screen), waitForEnter_(waitForEnter), eventLogPath_(std::move(eventLogPath)), eventLog_(eventLog)
{
}

ConsoleUi::~ConsoleUi()
{
    if (eventLog_ >= 0)
        close(eventLog_);
}

void ConsoleUi::lose(const char *what, std::string_view object)
{
    // errno is saved before the string is built, because the allocation may change it.
    const int error = errno;
    if (!lost_)
        lost_ = LostOutput{what, std::string(object), error};
}

void ConsoleUi::record(const std::string &event)
{
    if (eventLog_ < 0)
        return;
    std::string line = event + "\n";
    // One write per line: a log shared by several runs never mixes lines.
    const ssize_t written = write(eventLog_, line.data(), line.size());
    // A short write sets no errno, so ENOSPC is stored to give the loss a reason.
    if (written >= 0 && written != static_cast<ssize_t>(line.size()))
        errno = ENOSPC;
    if (written != static_cast<ssize_t>(line.size()))
        lose("cannot write the event log", eventLogPath_);
}

// A box is put out whole before the run goes on, so that one that is lost
// is known before the registry is saved.
void ConsoleUi::show()
{
    // ferror also catches an earlier fprintf failure that the flush alone would miss; clearerr
    // lets the next box try again.
    if (std::fflush(screen_) != 0 || std::ferror(screen_)) {
        lose("cannot show the boxes on standard output");
        std::clearerr(screen_);
    }
}

void ConsoleUi::messageBox(std::string_view text, std::string_view caption, unsigned style)
{
    record(BoxEvent(text, caption, style));
    const char *icon = IconName(style);
    std::fprintf(screen_, "\n+--[ %.*s ]%s%s%s\n", static_cast<int>(caption.size()), caption.data(),
                 icon ? "  (" : "", icon ? icon : "", icon ? ")" : "");
    std::size_t start = 0;
    // The <= test still prints one "| " line for an empty text, and text "a\n" prints "| a" and
    // then "| ".
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        std::fprintf(screen_, "| %.*s\n", static_cast<int>(line.size()), line.data());
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::fputs(waitForEnter_ ? "+--[ OK ]  press Enter " : "+--[ OK ]\n", screen_);
    show();
    if (waitForEnter_) {
        int c;
        // Input is dropped up to the newline; EOF also ends the wait, so a closed stdin never
        // hangs the run.
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    }
}

void ConsoleUi::beep(unsigned type)
{
    record(BeepEvent(type));
    std::fprintf(screen_, "\n(beep: %s sound)\n", SoundName(type));
    show();
}

}  // namespace host
