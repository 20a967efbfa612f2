// The desktop's clipboard as the clipboard synchronisation reads and writes it: the formats it
// offers (MIME types, in the order the owner lists them), the bytes of a format, its plain text,
// a counter that moves with every change, and writing, either plain text or one item whose
// formats are given now or promised and produced only when an application pastes them.
//
// On X11 the clipboard is the CLIPBOARD selection; its owner lives in the toolkit, so the
// toolkit's form is put in place at start-up with SetGeneral. Until then, and in programs without
// a toolkit, the general pasteboard is the one that is always empty and ignores writes.
//
// Every operation may be called from any thread. A read sees the clipboard as it is during that
// call; a sequence of reads is not atomic, so a format listed by Types may be gone by the time
// its Data is asked for (Data then gives nothing). Writes may take effect after they return
// (the toolkit's form queues them to its own thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdplatform {

class IPasteboard {
public:
    using Bytes = std::vector<uint8_t>;

    // The plain text format, UTF-8.
    static constexpr const char* kPlainTextType = "text/plain;charset=utf-8";
    // The list of copied files and folders (RFC 2483: one URI a line, CRLF, '#' comments).
    static constexpr const char* kUriListType = "text/uri-list";
    static constexpr const char* kPngType = "image/png";

    // Produces a promised format when an application pastes it: the format's bytes, or nothing
    // when they cannot be had. Called on the toolkit's thread, which waits for the answer.
    using Provider = std::function<std::optional<Bytes>(const std::string& type)>;

    // One item to put on the clipboard. Formats of `data` are stored at once; each format of
    // `promisedTypes` is produced by `provider` on request, at most once per paste.
    struct Item {
        std::vector<std::pair<std::string, Bytes>> data;
        std::vector<std::string> promisedTypes;
        Provider provider;
    };

    virtual ~IPasteboard() = default;

    // The formats on offer now, in the owner's order, without duplicates.
    virtual std::vector<std::string> Types() const = 0;
    virtual bool HasType(const std::string& type) const = 0;
    // The bytes of a format; nothing when it is not on offer (or its owner gave nothing). A
    // format this process promised is produced through its provider.
    virtual std::optional<Bytes> Data(const std::string& type) const = 0;
    // The plain text (UTF-8), from the UTF-8 plain text format or, without it, from the
    // toolkit's other plain text forms; nothing when the clipboard holds no text.
    virtual std::optional<std::string> Text() const = 0;
    // The clipboard's image in the format `type` converted to PNG; nothing when that format is
    // not on offer or does not decode as an image.
    virtual std::optional<Bytes> ImageAsPng(const std::string& type) const = 0;
    // Moves on with every change of the clipboard, this process's writes included. It is never
    // 0, so a watcher that starts from 0 sees the content it finds as a change.
    virtual int64_t ChangeCount() const = 0;

    // Replaces everything on the clipboard with this plain text (UTF-8).
    virtual void WriteText(const std::string& text) = 0;
    // Replaces everything on the clipboard with the item.
    virtual void WriteItem(Item item) = 0;
    // Empties the clipboard.
    virtual void Clear() = 0;

    // The local paths of the files and folders in the URI list format, in order; URIs that do
    // not name a local file are left out.
    std::vector<std::string> FilePaths() const;

    // The process's pasteboard: the toolkit's once it is set, else the empty one.
    static std::shared_ptr<IPasteboard> General();
    // Empty puts the empty pasteboard back.
    static void SetGeneral(std::shared_ptr<IPasteboard> pasteboard);
};

// The local paths of a URI list's file URIs ("file:///a%20b" or "file://localhost/a%20b"), in
// order, percent escapes decoded; comments, other schemes and other hosts are left out.
std::vector<std::string> FilePathsFromUriList(const std::string& uriList);

} // namespace rdplatform
