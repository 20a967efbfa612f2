// The authenticated AES ciphers against raw Crypto++ in the same mode on the same bytes: with a
// mode object set up per message as our ciphers do, and with one reused object. At 64 KiB our
// per-message costs (a fresh random pool for the IV, a fresh mode object, the output buffer)
// should be small beside the encryption itself.
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/RandomBytes.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/ccm.h>
#include <cryptopp/eax.h>
#include <cryptopp/gcm.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using rdhelper::ByteBuffer;

struct GCM {
    using Ours = rdencrypt::CipherAESGCM;
    using Encryption = CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Encryption;
    using Decryption = CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Decryption;
};

struct CCM {
    using Ours = rdencrypt::CipherAESCCM;
    using Encryption = CryptoPP::CCM<CryptoPP::AES, 16>::Encryption;
    using Decryption = CryptoPP::CCM<CryptoPP::AES, 16>::Decryption;
};

struct EAX {
    using Ours = rdencrypt::CipherAESEAX;
    using Encryption = CryptoPP::EAX<CryptoPP::AES>::Encryption;
    using Decryption = CryptoPP::EAX<CryptoPP::AES>::Decryption;
};

constexpr uint32_t kTag = rdencrypt::CipherSymetricAuthenticatedBase::kTagLength;
constexpr uint32_t kWord = rdencrypt::CipherSymetricAuthenticatedBase::kLengthWordSize;

// One key and one message of the benchmark's size, encrypted once by our cipher: the raw runs
// take the same key, IV and bytes from it.
template <class M>
struct Fixture {
    explicit Fixture(uint32_t size) : plain(size)
    {
        for (uint32_t i = 0; i < size; ++i)
            plain.GetData()[i] = static_cast<uint8_t>(i * 31 + 7);
        sealed = ours.Encrypt(plain);
        out.resize(sealed.GetLength());
    }
    const uint8_t* Key() const { return key->GetKeyBytes(); }
    uint32_t KeyLength() const { return key->GetKeyLength(); }
    uint32_t IVLength() const { return ours.GetIVLength(); }
    const uint8_t* IV() const { return sealed.GetData().get() + kWord; }
    const uint8_t* Body() const { return IV() + IVLength(); }
    uint32_t Size() const { return plain.GetLength(); }

    std::shared_ptr<rdencrypt::CryptoKeyAES> key = std::make_shared<rdencrypt::CryptoKeyAES>(false);
    typename M::Ours ours{key};
    ByteBuffer plain;
    ByteBuffer sealed;
    std::vector<uint8_t> out;
};

// One message through a raw mode object whose key and IV are set, in its direction.
template <class F>
void Process(CryptoPP::AuthenticatedSymmetricCipher& mode, F& f)
{
    if (mode.NeedsPrespecifiedDataLengths())
        mode.SpecifyDataLengths(0, f.Size(), 0);
    if (mode.IsForwardTransformation()) {
        mode.ProcessString(f.out.data(), f.plain.GetData().get(), f.Size());
        mode.TruncatedFinal(f.out.data() + f.Size(), kTag);
    } else {
        mode.ProcessString(f.out.data(), f.Body(), f.Size());
        if (!mode.TruncatedVerify(f.Body() + f.Size(), kTag))
            throw std::runtime_error("raw decryption failed");
    }
}

template <class M, bool Decrypting>
void Ours(Fixture<M>& f)
{
    benchmark::DoNotOptimize(Decrypting ? f.ours.Decrypt(f.sealed) : f.ours.Encrypt(f.plain));
}

// One message through a fresh mode object; with PoolIV its IV drawn into `drawn` from a fresh pool.
template <class Mode, bool PoolIV, class F>
void RawPerCall(F& f, uint8_t* drawn)
{
    if (PoolIV)
        rdencrypt::FillRandomBytes(drawn, f.IVLength());
    Mode mode;
    mode.SetKeyWithIV(f.Key(), f.KeyLength(), PoolIV ? drawn : f.IV(), f.IVLength());
    Process(mode, f);
    benchmark::DoNotOptimize(f.out.data());
}

template <class M, bool Decrypting>
void BM_Ours(benchmark::State& state)
{
    Fixture<M> f(uint32_t(state.range(0)));
    for (auto _ : state)
        Ours<M, Decrypting>(f);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// A mode object per message; with PoolIV the IV is drawn from a fresh random pool as ours draws
// it, so that what remains between that run and ours is our own code.
template <class M, class Mode, bool PoolIV>
void BM_RawPerCall(benchmark::State& state)
{
    Fixture<M> f(uint32_t(state.range(0)));
    uint8_t drawn[16];
    for (auto _ : state)
        RawPerCall<Mode, PoolIV>(f, drawn);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class M, class Mode>
void BM_RawReused(benchmark::State& state)
{
    Fixture<M> f(uint32_t(state.range(0)));
    Mode mode;
    mode.SetKeyWithIV(f.Key(), f.KeyLength(), f.IV(), f.IVLength());
    for (auto _ : state) {
        Process(mode, f);
        benchmark::DoNotOptimize(f.out.data());
        // Set up for the next message only now: Crypto++'s EAX goes wrong when its IV is set
        // twice with no message between.
        mode.Resynchronize(f.IV(), int(f.IVLength()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Ours and the raw run with a mode object per message in alternating batches of 8 messages: the
// ratio this gives holds on a machine whose speed changes between separate runs. With PoolIV the
// raw run draws its IV from a fresh pool as ours must.
template <class M, class Mode, bool Decrypting, bool PoolIV>
void BM_Paired(benchmark::State& state)
{
    Fixture<M> f(uint32_t(state.range(0)));
    uint8_t drawn[16];
    rdbench::RunPairedBatches(
        state, 8, state.range(0), [&f] { Ours<M, Decrypting>(f); },
        [&f, &drawn] { RawPerCall<Mode, PoolIV>(f, drawn); });
}

// Ours and both raw runs side by side for each direction and size.
template <class M>
void Register(const std::string& mode, int largest)
{
    const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
        {"encrypt/ours", BM_Ours<M, false>},
        {"encrypt/raw per call", BM_RawPerCall<M, typename M::Encryption, false>},
        {"encrypt/raw per call, pool IV", BM_RawPerCall<M, typename M::Encryption, true>},
        {"encrypt/raw reused", BM_RawReused<M, typename M::Encryption>},
        {"decrypt/ours", BM_Ours<M, true>},
        {"decrypt/raw per call", BM_RawPerCall<M, typename M::Decryption, false>},
        {"decrypt/raw reused", BM_RawReused<M, typename M::Decryption>},
    };
    for (const auto& [name, run] : runs)
        benchmark::RegisterBenchmark((mode + "/" + name).c_str(), run)->Arg(1024)->Arg(largest);
    const std::pair<const char*, void (*)(benchmark::State&)> paired[] = {
        {"encrypt/paired with raw per call", BM_Paired<M, typename M::Encryption, false, false>},
        {"encrypt/paired with raw per call, pool IV", BM_Paired<M, typename M::Encryption, false, true>},
        {"decrypt/paired with raw per call", BM_Paired<M, typename M::Decryption, true, false>},
    };
    for (const auto& [name, run] : paired)
        benchmark::RegisterBenchmark((mode + "/" + name).c_str(), run)->Arg(1024)->Arg(largest);
}

} // namespace

int main(int argc, char** argv)
{
    // CCM with our 13-byte nonce takes at most 65535 bytes.
    Register<GCM>("GCM", 65536);
    Register<CCM>("CCM", 65535);
    Register<EAX>("EAX", 65536);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
