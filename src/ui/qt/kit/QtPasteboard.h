// The desktop's clipboard (the X CLIPBOARD selection) through Qt's QClipboard: the general
// pasteboard of the program, put in place at start-up. Qt's clipboard lives on the main thread:
// a read from another thread is run there through the registered main-thread loop and waited
// for; a write is queued there. The change counter moves with every dataChanged of the
// clipboard, so a copy in any application, and this process's own writes, move it.
#pragma once

#include "platform/IPasteboard.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {

class QtPasteboard : public rdplatform::IPasteboard {
public:
    // On the main thread, once the QGuiApplication exists.
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::vector<std::string> Types() const override;
    bool HasType(const std::string& type) const override;
    std::optional<Bytes> Data(const std::string& type) const override;
    std::optional<std::string> Text() const override;
    std::optional<Bytes> ImageAsPng(const std::string& type) const override;
    int64_t ChangeCount() const override;

    void WriteText(const std::string& text) override;
    void WriteItem(Item item) override;
    void Clear() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Makes the general pasteboard Qt's for as long as it lives; made on the main thread after the
// QGuiApplication, ended before it.
class QtPasteboardRegistration {
public:
    QtPasteboardRegistration();
    ~QtPasteboardRegistration();
    QtPasteboardRegistration(const QtPasteboardRegistration&) = delete;
    QtPasteboardRegistration& operator=(const QtPasteboardRegistration&) = delete;
};

} // namespace rdgui
