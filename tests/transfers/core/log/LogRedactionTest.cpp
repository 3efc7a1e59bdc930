#include "core/log/LogRedaction.h"

#include <gtest/gtest.h>

using fv_transfers::redactSecrets;

TEST(LogRedaction, MasksSecretsAndKeepsTheRest)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // JSON members whose names mark secrets, in compact and spaced forms
        {R"({"bucketId":"b1","token":"s3cr3t"})", R"({"bucketId":"b1","token":"***"})"},
        {R"({"login": "ann", "password" : "p\"w"})", R"({"login": "ann", "password" : "***"})"},
        {R"({"loginToken":"abc","n":1})", R"({"loginToken":"***","n":1})"},
        {R"({"token":12345})", R"({"token":***})"},
        {R"({"token":null})", R"({"token":null})"},
        // lists of secrets
        {R"({"comment":{"body":"b","uploads":["T1","T2"]}})", R"({"comment":{"body":"b","uploads":["***","***"]}})"},
        {R"({"tokens": [ "a" , "b" ],"n":[1]})", R"({"tokens": [ "***" , "***" ],"n":[1]})"},
        // secret-named objects and service-given header sets: every string value
        {R"({"loginToken":{"value":"X","n":1},"a":"b"})", R"({"loginToken":{"value":"***","n":1},"a":"b"})"},
        {R"({"put":{"url":"u","headers":{"Content-MD5":"abc","x-k":["v1"]}},"z":"y"})",
         R"({"put":{"url":"u","headers":{"Content-MD5":"***","x-k":["***"]}},"z":"y"})"},
        // header lines
        {"x-fv-auth-token: abc.def\r\nHost: h", "x-fv-auth-token: ***\r\nHost: h"},
        {"Proxy-Authorization: Basic dTpw\nX: y", "Proxy-Authorization: ***\nX: y"},
        {"x-sse-customer-key: K3Y\r\nx-sse-customer-key-md5: M\r\n",
         "x-sse-customer-key: ***\r\nx-sse-customer-key-md5: ***\r\n"},
        // query parameters in a path without scheme
        {"/api/v2/bucket/b1?token=xyz&fileId=f", "/api/v2/bucket/b1?token=***&fileId=f"},
        // full URLs lose every query value: signed URLs carry credentials there
        {"PUT https://store.example/o/1?X-Sig=abc&Expires=99 HTTP/1.1",
         "PUT https://store.example/o/1?X-Sig=***&Expires=*** HTTP/1.1"},
        {R"({"url":"https://s.example/p?a=1&b=2","n":"x"})", R"({"url":"https://s.example/p?a=***&b=***","n":"x"})"},
        // user information in a URL (proxy settings)
        {"proxy http://u:p:q@127.0.0.1:3128/", "proxy http://u:***@127.0.0.1:3128/"},
        {"proxy http://solo@127.0.0.1:3128", "proxy http://solo:***@127.0.0.1:3128"},
        {"proxy http://user:p/ss@host:3128 x", "proxy http://user:***@host:3128 x"},
        // other shapes of assignments, quoted and spaced
        {R"(token="abc" next)", R"(token="***" next)"},
        {"password = 'x y' next", "password = '***' next"},
        {"token = abc next", "token = *** next"},
        {"{\"token\" :\n  \"abc\"}", "{\"token\" :\n  \"***\"}"},
        // JSON inside a JSON string
        {R"({"body":"{\"token\":\"abc\",\"n\":1}"})", R"({"body":"{\"token\":\"***\",\"n\":1}"})"},
        // arrays with nested elements, XML error bodies, bare authorisation values
        {R"({"tokens":["a",{"x":"b"},"c"]})", R"({"tokens":["***",{"x":"***"},"***"]})"},
        {"<Error><SignatureProvided>abc</SignatureProvided><StoreAccessKeyId>K</StoreAccessKeyId><Code>X</Code></"
         "Error>",
         "<Error><SignatureProvided>***</SignatureProvided><StoreAccessKeyId>***</StoreAccessKeyId><Code>X</Code></"
         "Error>"},
        {"sent Bearer abc.def and Basic dTpw", "sent Bearer *** and Basic ***"},
        // nothing secret: unchanged
        {"Sending REST API request to /api/v2/bucket/b1/status",
         "Sending REST API request to /api/v2/bucket/b1/status"},
        {R"({"fileId":"f","size":10})", R"({"fileId":"f","size":10})"},
        {"", ""},
        {"unterminated \"token", "unterminated \"token"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, redactSecrets(c.in)) << c.in;
}

TEST(LogRedaction, NeverLeaksAcrossAWholeExchange)
{
    const std::string exchange =
        "POST /login HTTP/1.1\r\nx-fv-auth-token: T0K3N\r\nContent-Length: 40\r\n\r\n"
        R"({"email":"a@b.c","password":"Hunter2!"})"
        "\nResponse: "
        R"({"bucket":{"id":"b","token":"BUCKETTOKEN"},"upload":{"url":"https://h/p?signature=SIGVALUE"}})";
    const std::string redacted = redactSecrets(exchange);
    for (const char* secret : {"T0K3N", "Hunter2!", "BUCKETTOKEN", "SIGVALUE"})
        EXPECT_EQ(std::string::npos, redacted.find(secret)) << secret;
    EXPECT_NE(std::string::npos, redacted.find("a@b.c"));
}

// The quick scan lets a line skip redaction only when redaction would leave it as it is: each
// case that holds a secret is caught, and the plain lines a transfer writes most are let through.
TEST(LogRedaction, TheQuickScanLetsThroughOnlyWhatRedactionLeavesAsItIs)
{
    struct Case {
        const char* in;
        bool plain; // nothing to mask: the scan must let it through
    };
    const Case cases[] = {
        {"[B1[0]: f001493: 0] Successfully received response!", true},
        {"\tPath: /home/user/Downloads/report 1.pdf", true},
        {"Transfer channel: opening file. File id: f001493. offset: 0", true},
        {"Received REST API response, status 200, 288 body bytes", true},
        {"Sending REST API request to GET /api/v2/bucket/B1/file/f1/download", true},
        {"a monkey 1, keys = 3, key-value pairs", true},
        {"[B1[0]: f1: 0] Initiating connection to urlhttp://127.0.0.1:80/s/B1/f1?expires=9&signature=abc", false},
        {"GET /api/v2/bucket/b1?token=xyz&fileId=f", false},
        {"request header Authorization: Bearer abc.def", false},
        {"Proxy-Authorization:Basic dTpw", false},
        {"sent Bearer abc.def", false},
        {"password = 'x y' next", false},
        {"PASSWORD:hunter2", false},
        {R"(body {"email":"a@b.c","password":"Hunter2!"})", false},
        {R"(body {\"token\":\"abc\"})", false},
        {"<SignatureProvided>abc</SignatureProvided>", false},
        {"x-sse-customer-key: K3Y", false},
        {"proxy http://u:p@127.0.0.1:3128/", false},
        {"sig=abc", false},
        {"uploads: T1", false},
        {"X-Fv-Auth-TOKEN\t= abc", false},
        {"ends with a name: token", true},
        {"Path:", true},
        {"a caf\xc3\xa9 costs 3 euro: 1 a cup", true},
        {"caf\xc3\xa9_key=abc", false},
        {"a backslash \\ alone", true},
    };
    for (const Case& c : cases) {
        const std::string in = c.in;
        EXPECT_EQ(!c.plain, fv_transfers::mayNeedRedaction(in)) << in;
        if (!fv_transfers::mayNeedRedaction(in)) {
            EXPECT_EQ(in, redactSecrets(in)) << in;
        } else if (!c.plain) {
            EXPECT_NE(in, redactSecrets(in)) << in;
        }
    }
}

// Each mark is found in any case, anywhere in a name of any length; names that only look alike
// are not secrets.
TEST(LogRedaction, SecretNamesAreFoundWhateverTheirCaseLengthOrPlace)
{
    struct Case {
        std::string name;
        bool secret;
    };
    const Case cases[] = {
        {"token", true},
        {"BucketToken", true},
        {"x-FV-Auth-TOKEN", true},
        {"PassWD", true},
        {"client_secret", true},
        {"X-Signature", true},
        {"Proxy-Authorization", true},
        {"Set-Cookie", true},
        {"Credentials", true},
        {"ApiKey", true},
        {"my_api_key_2", true},
        {"StoreAccessKeyId", true},
        {"SIG", true},
        {"Pass", true},
        {"UPLOADS", true},
        {"x-sse-customer-key-md5", true},
        {"monkey", true},
        {std::string(70, 'a') + "Token", true},
        {"caf\xc3\xa9_key", true},
        {"", false},
        {"si", false},
        {"passport", false},
        {"upload", false},
        {"keys", false},
        {"Content-MD5", false},
        {"signal", false},
        {std::string(70, 'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.secret, fv_transfers::isSecretName(c.name)) << c.name;
}
