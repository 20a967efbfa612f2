// The partner's Info command as the client session reads it, with its quality fields, its list of
// quality modes and its screen size built from the input beside whatever else the input's command
// carries; then the quality record read back as the incoming side reads it, the session's quality
// mode applied from those values and the Info the session answers with. The quality modes are the
// partner's readable list or the defaults, a quality mode always gives a known depth, and the size
// asked for never exceeds the main display it is fitted to.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientDisplaySizes.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/TQualitySettingsStruct.h"
#include "settings/CConnectionSettings.h"
#include "../support/PseudoSocketPairLink.h"
#include "../support/QuietLogging.h"

#include <cstdlib>

namespace {

constexpr uint32_t kSession = 7611;
constexpr uint32_t kModes[] = {1, 5, 9, 10};
constexpr CSize kMainDisplay{1280, 800};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class FixedDisplay : public rdgui::IClientDisplaySizes {
public:
    std::optional<CSize> GetMainDisplaySize() const override { return kMainDisplay; }
    CSize GetMainWindowScreenSize() const override { return {}; }
};

uint32_t U32(rdfuzz::FuzzInput& input)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(input.Byte()) << (8 * i);
    return value;
}

// Parameter bytes of the input's choosing: a length byte, then that many bytes.
void SetRaw(rdhelper::BCommand& command, uint8_t id, rdfuzz::FuzzInput& input)
{
    size_t got = 0;
    const uint8_t* bytes = input.Take(input.Byte(), got);
    command.SetParam(id, bytes, int32_t(got));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::SetModuleType(1);
    rdtest::SwitchLoggingOff();
    rdgui::ClientDisplaySizesInstance.Set(std::make_shared<FixedDisplay>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    // A link of its own for each input: it keeps what was sent.
    const auto link = std::make_shared<rdtest::PseudoSocketPairLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    // The service names the partner; the Info's own ID is then only compared with it.
    params->PartnerID = 123456789;
    const uint32_t mode = kModes[input.Byte() % std::size(kModes)];
    params->SetConnectionMode(mode);
    params->ConnectionSettings->ScalingMode = input.Byte() % 5;
    const auto client = rdgui::CClient::Create(params);
    client->Init();
    client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(kSession), false);

    // Which of the fields the Info carries, and in which form.
    const uint8_t present = input.Byte();
    const uint8_t raw = input.Byte();
    auto info = std::make_shared<rdhelper::BCommand>(rdgui::CClient::kTypeInfo, rdhelper::BCommand::ClassSession);
    static constexpr uint8_t kQualityParams[] = {10, 2, 4, 3, 11, 12, 49, 67};
    for (size_t i = 0; i < std::size(kQualityParams); ++i)
        if (present & (1u << i)) {
            if (raw & (1u << i))
                SetRaw(*info, kQualityParams[i], input);
            else if (i < 3)
                info->SetParamU32(kQualityParams[i], U32(input));
            else
                info->SetParamBool(kQualityParams[i], input.Byte() & 1);
        }
    const uint8_t more = input.Byte();
    std::vector<uint32_t> offered;
    if (more & 1) {
        SetRaw(*info, rdgui::CClient::kInfoParamQualityModes, input);
    } else if (more & 2) {
        for (int n = input.Byte() % 8; n > 0; --n)
            offered.push_back(U32(input));
        info->AddParamVector(rdgui::CClient::kInfoParamQualityModes, offered, [](uint32_t value) {
            rdhelper::ByteArrayTuple bytes(4, std::make_shared<uint8_t[]>(4));
            for (int i = 0; i < 4; ++i)
                bytes.data[i] = uint8_t(value >> (8 * i));
            return bytes;
        });
    }
    if (more & 4) {
        info->SetParamU32(75, U32(input));
        info->SetParamU32(76, U32(input));
    }
    if (more & 8)
        SetRaw(*info, 36, input);
    // The rest: a command of its own whose parameters the Info takes on top.
    size_t got = 0;
    const uint8_t* rest = input.Take(size, got);
    rdhelper::BCommand extra;
    if (got != 0 && extra.TryDeserialize(rest, int32_t(got)) != 0)
        for (uint8_t id = 0; id < 245; ++id)
            if (extra.HasParam(id)) {
                const rdhelper::ByteArrayTuple bytes = extra.GetParam(id);
                info->SetParam(id, bytes.data.get(), int32_t(bytes.length));
            }

    Check(client->Received_Info(info));
    const auto modes = client->GetQualityModes();
    if (!offered.empty() && !(more & 1) && !extra.HasParam(rdgui::CClient::kInfoParamQualityModes))
        Check(modes == offered);
    if (!info->HasParam(rdgui::CClient::kInfoParamQualityModes))
        Check(mode == rdshared::CConnectParam::ModeRemoteSupport
                  ? modes.empty()
                  : modes == std::vector<uint32_t>(rdgui::CClient::kDefaultQualityModes.begin(),
                                                   rdgui::CClient::kDefaultQualityModes.end()));

    rdshared::TQualitySettingsStruct quality;
    quality.ReadFromInfo(*info);
    client->SetQualityMode(quality.QualityMode, quality.BppSelected, quality.TrueColorQuality, quality.RemoveWallpaper,
                           quality.disableGuiAnimations, !client->IsRemoteCursorShown(), quality.UseHooks,
                           quality.UseAeroGlass, quality.UseVideoCodec, true);
    const rdshared::TQualitySettingsStruct applied = client->GetQualitySettings();
    if (applied.QualityMode != 3)
        Check(applied.BppSelected == 8 || applied.BppSelected == 32);
    else
        Check(applied.BppSelected == (quality.BppSelected ? quality.BppSelected : 8));

    // The answer: a requested size fits the main display when the scaling mode fits at all.
    for (const auto& sent : link->SentCommands())
        if (sent.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == rdhelper::BCommand::ClassSession &&
            sent.command.GetType() == rdgui::CClient::kTypeInfo && sent.command.HasParam(77)) {
            const int32_t scaling = params->ConnectionSettings->ScalingMode;
            if (scaling == 0 || scaling == 1 || scaling == 3) {
                Check(sent.command.GetParamU32(77).value <= uint32_t(kMainDisplay.cx));
                Check(sent.command.GetParamU32(78).value <= uint32_t(kMainDisplay.cy));
            }
        }
    client->Stop(false);
    if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
        socket->Close(true);
    rdshared::InterProcessSharedInstance.Reset();
    return 0;
}
