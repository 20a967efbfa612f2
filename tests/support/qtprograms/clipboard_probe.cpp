// clipboard_probe: the program's clipboard synchronisation on the X display that DISPLAY names,
// with two recipients in place of partners: one that records every content announced to it, and
// a plain-text partner behind a pseudo socket pair, which records the texts it receives. Driven a
// line at a time on stdin; each command is answered with one line of name=value fields:
//   wait N            waits until N contents have been announced (at most 20 s):
//                     count=<announced> id=<last ID> rows=<name|source|size,...> (source "-" when empty)
//   data F I FILE     asks the last announced snapshot for format F, index I (-1: none) and writes
//                     what it sends to FILE: result=sent bytes=<n>, or result=none
//   legacy            texts=<hex of each text the plain-text partner received, comma-separated>
//   offer HEX FILE    puts one item on the clipboard: the text (UTF-8, in hexadecimal) stored, and
//                     image/png promised, produced from FILE when pasted: offered=1
//   write HEX         writes the text (UTF-8, in hexadecimal) as the plain-text partner's texts are
//                     written: written=1
//   quit

// The back end's headers name things "slots", which Qt's keyword macro (already defined by the
// precompiled Qt headers) would empty; this program uses no Qt keywords.
#undef slots

#include "clipboard/ClipboardController.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/ClipboardSnapshotImplLinux.h"
#include "clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "clipboard/IClipboardSnapshotRequester.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "clipboard/RecordingTransmitter.h"
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CPseudoSocket.h"
#include "support/PseudoSocketPair.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/QtPasteboard.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace dt = rddatatransceiver;

std::string Hex(const std::wstring& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : rdhelper::WStringToUtf8(text)) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The partner that takes every format: it records what it is offered.
class RecordingRecipient : public dt::IDataTransceiverInstanceClipboard {
public:
    struct Announced {
        dt::ClipboardSnapshotID id = 0;
        std::string rows;
        std::shared_ptr<dt::ClipboardSnapshot> snapshot;
        std::shared_ptr<dt::ClipboardContent> content;
    };

    rdhelper::ParticipantIdentifier GetParticipantIdentifier() const override { return {0x7B0001, 1}; }
    bool SendClipboardContent(std::shared_ptr<dt::ClipboardSnapshot> snapshot, std::shared_ptr<dt::ClipboardContent> content,
                              const rdhelper::ParticipantIdentifier&, const std::wstring&) override
    {
        std::string rows;
        for (const auto& row : content->GetRows()) {
            const std::wstring source = row->GetSourceFormat().empty() ? L"-" : row->GetSourceFormat();
            rows += (rows.empty() ? "" : ",") + rdhelper::WStringToUtf8(row->GetName()) + "|" +
                    rdhelper::WStringToUtf8(source) + "|" + std::to_string(row->GetSize());
        }
        std::lock_guard guard(m_lock);
        m_announced.push_back({content->GetSnapshotId(), rows, std::move(snapshot), std::move(content)});
        return true;
    }
    bool Init() override { return true; }
    bool HasActiveTransmissions() const override { return false; }
    bool IsTransmissionActive(dt::TransmissionID) const override { return false; }
    void ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>&) override {}
    void ReceivedClipboardContent(std::shared_ptr<dt::ClipboardContent>) override {}
    bool WantsCommonFormats() const override { return true; }
    bool AcceptsFiles() const override { return true; }
    void Stop() override {}

    size_t Count() const
    {
        std::lock_guard guard(m_lock);
        return m_announced.size();
    }
    Announced Last() const
    {
        std::lock_guard guard(m_lock);
        return m_announced.empty() ? Announced() : m_announced.back();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Announced> m_announced;
};

// A sender that asked a snapshot for a format: it transmits it into the recording transmitter.
class Requester : public dt::IClipboardSnapshotRequester {
public:
    void SenderTransmit(std::shared_ptr<dt::ClipboardSnapshot> snapshot, uint32_t format, uint32_t index) override
    {
        snapshot->SnapshotTransmit(format, index, false, transmitter);
    }
    void SenderSignalNoData(dt::ClipboardSnapshotID) override { noData = true; }

    const std::shared_ptr<clipboardtest::RecordingTransmitter> transmitter =
        std::make_shared<clipboardtest::RecordingTransmitter>();
    bool noData = false;
};

std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The text stored, a picture promised: what the receiving side puts on the clipboard.
void Offer(const std::string& text, const std::string& pictureFile)
{
    rdplatform::IPasteboard::Item item;
    item.data = {{rdplatform::IPasteboard::kPlainTextType, rdplatform::IPasteboard::Bytes(text.begin(), text.end())}};
    item.promisedTypes = {rdplatform::IPasteboard::kPngType};
    item.provider = [pictureFile](const std::string&) -> std::optional<rdplatform::IPasteboard::Bytes> {
        std::ifstream in(pictureFile, std::ios::binary);
        return rdplatform::IPasteboard::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    rdplatform::IPasteboard::General()->WriteItem(std::move(item));
}

std::string Data(const RecordingRecipient& recipient, uint32_t format, uint32_t index, const std::string& file)
{
    const RecordingRecipient::Announced last = recipient.Last();
    if (!last.snapshot)
        return "result=none";
    const auto requester = std::make_shared<Requester>();
    last.snapshot->SnapshotProvideData(requester, format, index);
    const auto sent = requester->transmitter->SentItems();
    if (sent.empty() || sent.back().readFailed)
        return "result=none";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(sent.back().bytes.data()), std::streamsize(sent.back().bytes.size()));
    return "result=sent bytes=" + std::to_string(sent.back().bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    int status = 0;
    {
        const rdgui::QtPasteboardRegistration pasteboard;
        dt::ClipboardSnapshotImplLinux::Register();

        rdtest::PseudoSocketPair pair;
        const auto session = std::make_shared<dt::DataTransceiverSessionOptions>(1);
        session->SetSocket(pair[rdtest::PseudoSocketPair::A].socket);
        const auto options = std::make_shared<dt::ParticipantOptionsClipboard>(session);
        options->SetParticipantId(pair[rdtest::PseudoSocketPair::B].participant);
        const auto legacy = std::make_shared<dt::DataTransceiverInstanceLegacyClipboard>(options);
        const auto recipient = std::make_shared<RecordingRecipient>();
        std::vector<std::wstring> legacyTexts;

        const std::shared_ptr<dt::ClipboardController> controller = dt::ClipboardController::Acquire();
        controller->StartSynchronizeClipboard(recipient);
        controller->StartSynchronizeClipboard(legacy);

        // A wait in progress: its count and its end.
        size_t awaited = 0;
        std::chrono::steady_clock::time_point waitEnd;
        QTimer waiting;
        waiting.setInterval(20);
        auto answerWait = [&] {
            const RecordingRecipient::Announced last = recipient->Last();
            std::cout << "count=" << recipient->Count() << " id=" << last.id << " rows=" << last.rows << std::endl;
        };
        QObject::connect(&waiting, &QTimer::timeout, [&] {
            if (recipient->Count() >= awaited || std::chrono::steady_clock::now() > waitEnd) {
                waiting.stop();
                answerWait();
            }
        });

        std::string input;
        QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&commands, &QSocketNotifier::activated, [&] {
            char chunk[4096];
            const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (count <= 0) {
                application.quit();
                return;
            }
            input.append(chunk, size_t(count));
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                std::istringstream line(input.substr(0, end));
                input.erase(0, end + 1);
                std::string command;
                line >> command;
                if (command == "wait") {
                    line >> awaited;
                    waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    waiting.start();
                } else if (command == "data") {
                    long long format = 0, index = 0;
                    std::string file;
                    line >> format >> index >> file;
                    std::cout << Data(*recipient, uint32_t(format), uint32_t(index), file) << std::endl;
                } else if (command == "legacy") {
                    pair.WaitUntilIdle();
                    std::shared_ptr<rdhelper::BCommand> received;
                    while (pair[rdtest::PseudoSocketPair::B].socket->Receive(received, false) ==
                           rdshared::CGeneralSocket::Received)
                        legacyTexts.push_back(received->GetParamString(0).value);
                    std::string texts;
                    for (const std::wstring& text : legacyTexts)
                        texts += (texts.empty() ? "" : ",") + Hex(text);
                    std::cout << "texts=" << texts << std::endl;
                } else if (command == "offer") {
                    std::string hex, file;
                    line >> hex >> file;
                    Offer(Unhex(hex), file);
                    std::cout << "offered=1" << std::endl;
                } else if (command == "write") {
                    std::string hex;
                    line >> hex;
                    rdplatform::IPasteboard::General()->WriteText(Unhex(hex));
                    std::cout << "written=1" << std::endl;
                } else if (command == "quit") {
                    application.quit();
                } else {
                    std::cout << "unknown=" << command << std::endl;
                }
            }
        });
        status = application.exec();
        controller->StopSynchronizeClipboard(legacy->GetParticipantIdentifier());
        controller->StopSynchronizeClipboard(recipient->GetParticipantIdentifier());
        dt::ClipboardController::Release();
        dt::ClipboardSnapshotImpl::SetFactory(nullptr);
    }
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return status;
}
