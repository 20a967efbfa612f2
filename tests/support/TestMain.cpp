// Entry point of every test program.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

int main(int argc, char** argv)
{
    // OpenSSL frees the state of a thread that used it when the thread ends, but only until its
    // own exit handler has run. Set up first, that handler runs last at exit: after the
    // process-wide I/O worker, which a test may have made before any TLS and which did TLS for
    // later tests, has been joined.
    OPENSSL_init_ssl(0, nullptr);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
