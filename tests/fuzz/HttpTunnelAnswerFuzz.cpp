// Feeds arbitrary bytes to the outgoing tunnel's reading of the server's handshake answers: once
// as a normal-mode session answer, and as the fast handshake's answer stream cut into pieces of
// sizes the first byte picks. Checks that a session is only taken from a well-formed answer, that
// a reading stops at its first ending step, and that the probe succeeds only on its own echo.
#include "transport/CHttpConnection.h"
#include "transport/HttpTunnelAnswer.h"

#include <cstdlib>
#include <cstring>
#include <string>

using rdasiolib::CHttpConnection;
using rdasiolib::HttpTunnelAnswer;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool AllDigits(const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] < '0' || bytes[i] > '9')
            return false;
    return true;
}

void Normal(const uint8_t* bytes, size_t size)
{
    const HttpTunnelAnswer::NormalAnswer answer = HttpTunnelAnswer::ReadNormal(bytes, size);
    const bool framed = size == 10 && std::memcmp(bytes, CHttpConnection::kNewSessionMagic, 2) == 0;
    Check((answer.kind == HttpTunnelAnswer::NormalAnswer::WrongData) == !framed);
    if (answer.kind == HttpTunnelAnswer::NormalAnswer::Session) {
        Check(AllDigits(bytes + 2, 8));
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08u", answer.sessionId);
        Check(std::memcmp(digits, bytes + 2, 8) == 0);
    }
    if (answer.kind == HttpTunnelAnswer::NormalAnswer::BadSessionID)
        Check(framed && !AllDigits(bytes + 2, 8));
}

void Fast(const uint8_t* bytes, size_t size, size_t piece)
{
    HttpTunnelAnswer reader;
    reader.Restart();
    int answers = 0;
    int successes = 0;
    size_t answerEnd = 0;
    for (size_t at = 0; at < size; at += piece) {
        const size_t length = std::min(piece, size - at);
        const std::vector<HttpTunnelAnswer::Step> steps = reader.ReadFast(bytes + at, length);
        bool ended = false;
        for (size_t i = 0; i < steps.size(); ++i) {
            const HttpTunnelAnswer::Step& step = steps[i];
            Check(!ended);
            switch (step.kind) {
            case HttpTunnelAnswer::Step::Answer:
                Check(++answers == 1 && at == 0);
                Check(step.exact == (length == 14));
                answerEnd = 14;
                break;
            case HttpTunnelAnswer::Step::ProbeSucceeded:
                Check(++successes == 1 && answers == 1 && answerEnd + 3 <= size);
                Check(std::memcmp(bytes + answerEnd, CHttpConnection::kHttpFastProbe, 3) == 0);
                break;
            case HttpTunnelAnswer::Step::WrongData:
            case HttpTunnelAnswer::Step::BadSessionID:
            case HttpTunnelAnswer::Step::LateByte:
                Check(step.offset <= length);
                Check(i + 1 == steps.size());
                ended = true;
                break;
            }
        }
        const uint32_t state = reader.GetState();
        Check(state >= HttpTunnelAnswer::Probe_ExpectAnswer && state <= HttpTunnelAnswer::Probe_Mismatch);
        // The connection ends the carrier after wrong data; nothing more is read.
        if (!steps.empty() && (steps.back().kind == HttpTunnelAnswer::Step::WrongData ||
                               steps.back().kind == HttpTunnelAnswer::Step::BadSessionID))
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] % 20 + 1;
    Normal(data + 1, size - 1);
    Fast(data + 1, size - 1, piece);
    return 0;
}
