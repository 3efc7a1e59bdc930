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
