// The ACME key material, checked against the openssl command line where a second opinion
// exists: signatures verify with the public key, the JWK holds the key's own coordinates,
// the request names the DNS name, and the thumbprint is the one of RFC 7638's example.
#include "platform/acme_crypto.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace tvn {
namespace {

using test::ReadFile;
using test::WriteFile;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string FromBase64Url(const std::string& text) {
    return QByteArray::fromBase64(QByteArray::fromStdString(text), QByteArray::Base64UrlEncoding)
        .toStdString();
}

// A DER INTEGER of a 32-byte big-endian number.
std::string DerInteger(std::string bytes) {
    while (bytes.size() > 1 && bytes[0] == 0 && !(static_cast<unsigned char>(bytes[1]) & 0x80))
        bytes.erase(0, 1);
    if (static_cast<unsigned char>(bytes[0]) & 0x80)
        bytes.insert(0, 1, '\0');
    return std::string{0x02, static_cast<char>(bytes.size())} + bytes;
}

// r||s as the DER signature openssl dgst reads.
std::string DerSignature(const std::string& raw) {
    const std::string body = DerInteger(raw.substr(0, 32)) + DerInteger(raw.substr(32));
    return std::string{0x30, static_cast<char>(body.size())} + body;
}

class AcmeCrypto : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Valid());
        key = CEcKey::Generate();
        ASSERT_TRUE(key.Valid());
        ASSERT_TRUE(WriteFile(temp / "key.pem", key.PrivatePem()));
        ASSERT_TRUE(Shell("openssl pkey -in " + temp / "key.pem" + " -pubout -out " +
                          temp / "pub.pem" + " 2>/dev/null"));
    }

    // Whether `raw` (r||s) is an ES256 signature of `data` by the key, as openssl sees it.
    bool OpensslVerifies(const std::string& data, const std::string& raw) {
        if (raw.size() != 64)
            return false;
        WriteFile(temp / "data", data);
        WriteFile(temp / "sig.der", DerSignature(raw));
        return Shell("openssl dgst -sha256 -verify " + temp / "pub.pem" + " -signature " +
                     temp / "sig.der" + " " + temp / "data" + " >/dev/null 2>&1");
    }

    test::TempDir temp;
    CEcKey key;
};

TEST(AcmeEncoding, Base64UrlHasNoPaddingAndTheUrlAlphabet) {
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "-_8"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Url(c.bytes), c.text) << c.text;
}

TEST(AcmeEncoding, ThumbprintOfTheRfc7638Example) {
    const std::string jwk =
        R"({"e":"AQAB","kty":"RSA","n":"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4)"
        R"(cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9y)"
        R"(BXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6q)"
        R"(MQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw)"
        R"(0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw"})";
    EXPECT_EQ(JwkThumbprint(jwk), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

TEST_F(AcmeCrypto, TheJwkIsCanonicalAndHoldsTheKeysCoordinates) {
    const std::string jwk = key.Jwk();
    std::smatch parts;
    ASSERT_TRUE(
        std::regex_match(jwk, parts,
                         std::regex(R"re(\{"crv":"P-256","kty":"EC","x":"([A-Za-z0-9_-]{43})",)re"
                                    R"re("y":"([A-Za-z0-9_-]{43})"\})re")))
        << jwk;
    // The uncompressed point 04||x||y closes the DER public key.
    ASSERT_TRUE(Shell("openssl pkey -pubin -in " + temp / "pub.pem" + " -outform DER -out " +
                      temp / "pub.der"));
    const std::string der = ReadFile(temp / "pub.der");
    ASSERT_GE(der.size(), 65u);
    EXPECT_EQ(der.substr(der.size() - 65),
              "\x04" + FromBase64Url(parts[1].str()) + FromBase64Url(parts[2].str()));
}

TEST_F(AcmeCrypto, Es256SignaturesVerifyWithThePublicKey) {
    for (const std::string& data :
         std::vector<std::string>{"", "payload", "eyJhbGciOiJFUzI1NiJ9.e30"}) {
        const std::string raw = key.SignEs256(data);
        EXPECT_EQ(raw.size(), 64u);
        EXPECT_TRUE(OpensslVerifies(data, raw)) << data;
        std::string broken = raw;
        broken[10] ^= 1;
        EXPECT_FALSE(OpensslVerifies(data, broken)) << data;
        EXPECT_FALSE(OpensslVerifies(data + "x", raw)) << data;
    }
}

TEST_F(AcmeCrypto, AJwsSignsItsProtectedHeaderAndPayload) {
    const std::string header = R"({"alg":"ES256","nonce":"abc","url":"https://a.test/x"})";
    for (const std::string& payload :
         {std::string(R"({"termsOfServiceAgreed":true})"), std::string()}) {
        const std::string jws = MakeJws(key, header, payload);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(
            jws, parts,
            std::regex(R"re(\{"protected":"([A-Za-z0-9_-]*)","payload":"([A-Za-z0-9_-]*)",)re"
                       R"re("signature":"([A-Za-z0-9_-]*)"\})re")))
            << jws;
        EXPECT_EQ(FromBase64Url(parts[1].str()), header);
        EXPECT_EQ(FromBase64Url(parts[2].str()), payload);
        EXPECT_TRUE(
            OpensslVerifies(parts[1].str() + "." + parts[2].str(), FromBase64Url(parts[3].str())));
    }
    EXPECT_EQ(MakeJws(CEcKey(), header, "{}"), "");
}

TEST_F(AcmeCrypto, AKeyComesBackFromItsPemAndOnlyP256Keys) {
    const CEcKey again = CEcKey::FromPem(key.PrivatePem());
    ASSERT_TRUE(again.Valid());
    EXPECT_EQ(again.Jwk(), key.Jwk());
    ASSERT_TRUE(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
                      temp / "rsa.pem" + " 2>/dev/null"));
    ASSERT_TRUE(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out " +
                      temp / "p384.pem" + " 2>/dev/null"));
    for (const std::string& pem :
         {ReadFile(temp / "rsa.pem"), ReadFile(temp / "p384.pem"), std::string(),
          std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")})
        EXPECT_FALSE(CEcKey::FromPem(pem).Valid());
}

TEST_F(AcmeCrypto, TheCertificateRequestNamesTheDnsNameAndIsSignedByTheKey) {
    const std::string der = key.CertificateRequest("home.dyn.test");
    ASSERT_FALSE(der.empty());
    WriteFile(temp / "csr.der", der);
    ASSERT_TRUE(Shell("openssl req -inform DER -in " + temp / "csr.der" +
                      " -verify -noout -text > " + temp / "csr.txt" + " 2>&1"));
    const std::string text = ReadFile(temp / "csr.txt");
    EXPECT_NE(text.find("DNS:home.dyn.test"), std::string::npos) << text;
    EXPECT_NE(text.find("CN = home.dyn.test"), std::string::npos) << text;
    EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;
    EXPECT_EQ(key.CertificateRequest(""), "");
}

TEST_F(AcmeCrypto, ACertificatesValidityNamesAndKey) {
    ASSERT_TRUE(Shell("openssl req -x509 -key " + temp / "key.pem" +
                      " -days 90 -subj /CN=a.test -addext subjectAltName=DNS:a.test,DNS:b.test,"
                      "IP:127.0.0.1 -out " +
                      temp / "cert.pem" + " 2>/dev/null"));
    const std::string pem = ReadFile(temp / "cert.pem");
    const auto info = ReadCertificate(pem);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->notAfter - info->notBefore, 90 * 86400);
    EXPECT_LE(std::abs(static_cast<long long>(info->notBefore - std::time(nullptr))), 600);
    EXPECT_EQ(info->dnsNames, "a.test\nb.test\n");
    EXPECT_TRUE(CertificateMatchesKey(pem, key.PrivatePem()));
    EXPECT_FALSE(CertificateMatchesKey(pem, CEcKey::Generate().PrivatePem()));
    for (const std::string& broken :
         {std::string(), key.PrivatePem(), pem.substr(0, pem.size() / 2),
          std::string("-----BEGIN CERTIFICATE-----\n!!\n")})
        EXPECT_FALSE(ReadCertificate(broken)) << broken;
}

} // namespace
} // namespace tvn
