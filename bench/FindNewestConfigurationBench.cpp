// Loading the custom configuration at start-up: FindNewestConfiguration over the shipped and the
// user's folder, each with a signed document of the usual size, beside jsoncpp parsing the same two
// documents twice (read from the files as ours reads them). Ours also walks the documents into its
// tables and verifies both signatures; the target is within 1.2 times the yardstick's time.
#include "core/ByteBuffer.h"
#include "core/TextConversion.h"
#include "gui/customizable/ConfigurationSigning.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationJsonSignature.h"
#include "gui/customizable/CustomConfigurationLoaders.h"
#include "ipc/Base64.h"

#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// A document as customised editions ship it: appearance, partner list, preset password, logging.
std::string Document(int revision)
{
    return R"({"module": "Orvatine", "id": "acme-support", "revision": )" + std::to_string(revision) + R"(,
  "connection": {"gateway": "gateway.acme.example"},
  "appearance": {"title": "Acme Remote Support", "language": "en",
    "explanation": "Please tell your Acme supporter the ID and password shown below. The session ends when you close this window.",
    "textcolor": "333333", "backgroundcolor": "f2f2f2"},
  "partnerlist": {"group": "Acme Service Queue", "token": "c2VjcmV0LXBhcnRuZXItdG9rZW4tZm9yLXRoZS1hY21lLXF1ZXVl",
    "tokenid": 4711, "account": 0, "allowinitchat": true, "showstatusicon": true, "enableproblemdesc": true,
    "groupisservicequeue": true, "passwordsecurity": 6,
    "pw": "3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=",
    "pwsalt": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "pwsrpid": "acme-preset-1", "sessionCodeGroup": "acme"},
  "meeting": {"meetingid": "", "meetingpassword": ""},
  "logging": {"writeconnectionlog": 1, "nosave": false, "logincomingconnections": true,
    "logoutgoingconnections": true, "importsettings": false},
  "signature": {"checksum": "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "logochecksum": "", "disclaimerchecksum": ""}
})";
}

struct Fixture {
    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "rd-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        CryptoPP::AutoSeededRandomPool pool;
        key.GenerateRandomWithKeySize(pool, 2048);
        CryptoPP::ByteQueue queue;
        CryptoPP::RSA::PublicKey(key).DEREncode(queue);
        rdhelper::ByteBuffer der(static_cast<uint32_t>(queue.MaxRetrievable()));
        queue.Get(der.GetData().get(), der.GetLength());
        if (!rdcustomizable::SetConfigurationPublicKey(der))
            throw std::runtime_error("key refused");
        for (const auto& [name, revision] : {std::pair{"shipped", 3}, {"user", 4}}) {
            const fs::path folder = root / name;
            fs::create_directories(folder);
            std::ofstream(folder / "Rondelmark.json") << Document(revision);
            Sign(folder, pool);
            folders.push_back(rdhelper::Utf8ToWString(folder.string()));
            documents.push_back(folder / "Rondelmark.json");
        }
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void Sign(const fs::path& folder, CryptoPP::AutoSeededRandomPool& pool) const
    {
        const auto content = rdcustomizable::SignedConfigurationContent(rdhelper::Utf8ToWString(folder.string()));
        CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>::Signer signer(key);
        std::string signature(signer.MaxSignatureLength(), '\0');
        signature.resize(signer.SignMessage(pool, reinterpret_cast<const CryptoPP::byte*>(content->data()), content->size(),
                                            reinterpret_cast<CryptoPP::byte*>(signature.data())));
        const std::string encoded = rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>(signature.data()),
                                                           static_cast<uint32_t>(signature.size()));
        std::ofstream(folder / "Rondelmark.sig") << rdcustomizable::CustomConfigurationJsonSignature::SerializeToString(
            {{rdcustomizable::CustomConfigurationJsonSignature::kSignatureKey, rdhelper::Utf8ToWString(encoded)}});
    }

    fs::path root;
    CryptoPP::RSA::PrivateKey key;
    std::vector<std::wstring> folders;
    std::vector<fs::path> documents;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void FindOurs(const Fixture& f)
{
    const auto newest = rdcustomizable::FindNewestConfiguration(f.folders, {rdcustomizable::kOrvatineModuleName}, false);
    if (!newest || newest->GetInt(rdcustomizable::IntProperty::Revision) != 4)
        throw std::runtime_error("no configuration found");
    benchmark::DoNotOptimize(newest);
}

void ParseTwiceWithJsoncpp(const Fixture& f)
{
    for (int round = 0; round < 2; ++round) {
        for (const fs::path& document : f.documents) {
            std::ifstream in(document, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            Json::CharReaderBuilder builder;
            builder["collectComments"] = false;
            const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            Json::Value root;
            std::string errors;
            if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
                throw std::runtime_error("parse failed");
            benchmark::DoNotOptimize(root);
        }
    }
}

void BM_FindNewest(benchmark::State& state)
{
    const Fixture& f = Shared();
    for (auto _ : state)
        FindOurs(f);
}
BENCHMARK(BM_FindNewest)->Name("FindNewestConfiguration/2 signed folders/ours");

void BM_ParseTwice(benchmark::State& state)
{
    const Fixture& f = Shared();
    for (auto _ : state)
        ParseTwiceWithJsoncpp(f);
}
BENCHMARK(BM_ParseTwice)->Name("FindNewestConfiguration/2 documents/jsoncpp twice");

void BM_FindNewestPaired(benchmark::State& state)
{
    const Fixture& f = Shared();
    rdbench::RunPairedBatches(state, 4, 0, [&f] { FindOurs(f); }, [&f] { ParseTwiceWithJsoncpp(f); });
}
BENCHMARK(BM_FindNewestPaired)->Name("FindNewestConfiguration/paired with jsoncpp twice");

} // namespace

BENCHMARK_MAIN();
