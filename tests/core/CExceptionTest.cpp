#include "core/CException.h"
#include "core/ManagedDeviceError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace rdhelper;

TEST(CException, KindsAndTexts)
{
    EXPECT_STREQ(CException(7).what(), "");
    EXPECT_EQ(CException(7).Kind(), 7);
    EXPECT_EQ(CException("x").Kind(), 0);
    EXPECT_STREQ(CException(3, "boom").what(), "boom");
    EXPECT_EQ(CSerializationException().Kind(), 9);
    EXPECT_STREQ(CSerializationException().what(), "");
    EXPECT_EQ(CEncryptionError("e").Kind(), 5);
    EXPECT_EQ(rdencrypt::CryptoException("c", 4).Kind(), 5);
    EXPECT_EQ(rdencrypt::CryptoException("c", 4).Code(), 4);
    EXPECT_STREQ(rdmultimedia::CVideoFormatException("").what(), "VideoFormat error ");
    EXPECT_EQ(rdmultimedia::CVideoFormatException("bad").Kind(), 8);
}

template <class Caught, class Thrown>
bool Catches(Thrown thrown)
{
    try {
        throw thrown;
    } catch (const Caught&) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST(CException, Hierarchy)
{
    EXPECT_TRUE(Catches<CEncryptionError>(rdencrypt::CryptoException("", 1)));
    EXPECT_TRUE(Catches<CEncryptionError>(rdencrypt::CertificateException("", 1)));
    EXPECT_TRUE(Catches<CEncryptionError>(rdencrypt::SecureNetworkException("")));
    EXPECT_TRUE(Catches<CEncryptionError>(rdencrypt::BuddyDataException("", 2)));
    EXPECT_TRUE(Catches<CException>(CSerializationException()));
    EXPECT_TRUE(Catches<CException>(rdmultimedia::CVideoFormatException("")));
    EXPECT_FALSE(Catches<CException>(std::runtime_error("bandwidth")));
}

TEST(ManagedDeviceError, Messages)
{
    const auto& cat = Rondelmark_ManagedDevice::GetErrorCategory();
    EXPECT_STREQ(cat.name(), "ManagedDevice");
    EXPECT_EQ(cat.message(0), "Success");
    EXPECT_EQ(cat.message(13), "unknown error 13");
    EXPECT_EQ(cat.message(17), "unknown error 17");
    EXPECT_EQ(cat.message(19), "unknown error 19");
    EXPECT_EQ(cat.message(-1), "unknown error -1");
    EXPECT_EQ(cat.message(18), "Not Connected");
    auto ec = Rondelmark_ManagedDevice::MakeErrorCode(16);
    EXPECT_STREQ(ec.category().name(), "ManagedDevice");
    EXPECT_EQ(ec.message(), "IPC not available");
}
