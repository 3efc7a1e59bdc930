/*
 * Checks splitRequestArray, which either declines a request or gives back the request text with
 * the named array member of its top-level "parameters" object emptied to "[]", plus the [begin,
 * end) offset of each element within the original text. One table of cases drives two
 * parameterised tests: the first compares the emptied text and each element's text with the table,
 * and the second reads the pieces back as JSON and rebuilds the whole request from them. A
 * separate test shows that the member name is an argument and not fixed to "files".
 */
#include "bridge/RequestArraySplit.h"
#include "bridge/RequestJson.h"

#include "support/fixtures/JsonText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The expected rest and elements are compared only when split is true; every declining case leaves
// them empty.
struct SplitCase {
    const char* name;
    std::string request;
    bool split;
    std::string rest;                  // when split
    std::vector<std::string> elements; // when split
};

// Names the case only: a request may be long.
void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.name;
}

// Brackets only, so nested(3) is "[[[]]]", three levels of arrays; NestedElement and TooDeep use
// it to sit on either side of the splitter's depth limit.
std::string nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Inside the files array, nested(60) adds 60 levels to the root object, the parameters object and
// the files array, 63 in all, and is split; nested(65) reaches 68 and is declined. Whitespace
// outside the array is kept as written while the emptied array loses its inner spaces, as Spaces
// shows. A files member anywhere but directly in the root's parameters object is left in the rest.
std::vector<SplitCase> splitCases()
{
    return {
        {"Elements",
         R"({"method":"q","parameters":{"groupId":1,"files":[{"id":"a"},2,"x,]"]}})",
         true,
         R"({"method":"q","parameters":{"groupId":1,"files":[]}})",
         {R"({"id":"a"})", "2", R"("x,]")"}},
        {"Empty", R"({"parameters":{"files":[ ]}})", true, R"({"parameters":{"files":[]}})", {}},
        {"Spaces",
         "\n { \"parameters\" : { \"files\" :\t[ 1 ,\r\n true ] } , \"method\" : \"q\" } \n",
         true,
         "\n { \"parameters\" : { \"files\" :\t[] } , \"method\" : \"q\" } \n",
         {"1", "true"}},
        {"BracketsAndQuotesInStrings",
         R"({"parameters":{"files":[{"p":"}]{[\"\\"},"]"]}})",
         true,
         R"({"parameters":{"files":[]}})",
         {R"({"p":"}]{[\"\\"})", R"("]")"}},
        {"OtherMembersSkipped",
         R"({"parameters":{"a":{"files":[9]},"b":[{"files":1}],"files":[3]},"files":[4]})",
         true,
         R"({"parameters":{"a":{"files":[9]},"b":[{"files":1}],"files":[]},"files":[4]})",
         {"3"}},
        {"NestedElement",
         R"({"parameters":{"files":[)" + nested(60) + "]}}",
         true,
         R"({"parameters":{"files":[]}})",
         {nested(60)}},
        {"NoFiles", R"({"method":"q","parameters":{"groupId":1}})", false, "", {}},
        {"NoParameters", R"({"method":"q"})", false, "", {}},
        {"FilesNoArray", R"({"parameters":{"files":{"a":[1]}}})", false, "", {}},
        {"ParametersNoObject", R"({"parameters":[{"files":[1]}]})", false, "", {}},
        {"RootNoObject", R"([{"parameters":{"files":[1]}}])", false, "", {}},
        {"CommentInElement", R"({"parameters":{"files":[1,/* two */2]}})", false, "", {}},
        {"CommentBetweenMembers", "{\"a\":1, // x\n\"parameters\":{\"files\":[1]}}", false, "", {}},
        {"TrailingCommaInArray", R"({"parameters":{"files":[1,]}})", false, "", {}},
        {"TrailingCommaInObject", R"({"parameters":{"files":[1],}})", false, "", {}},
        {"FilesTwice", R"({"parameters":{"files":[1],"files":[2]}})", false, "", {}},
        {"ParametersTwice", R"({"parameters":{"files":[1]},"parameters":{"files":[2]}})", false, "", {}},
        {"EscapedKey", R"({"parameters":{"\u0066iles":[1]}})", false, "", {}},
        {"TextAfter", R"({"parameters":{"files":[1]}} x)", false, "", {}},
        {"Unterminated", R"({"parameters":{"files":["a]}})", false, "", {}},
        {"MismatchedBrackets", R"({"parameters":{"files":[{"a":1]]}})", false, "", {}},
        {"ElementsWithoutComma", R"({"parameters":{"files":[1 2]}})", false, "", {}},
        {"TooDeep", R"({"parameters":{"files":[)" + nested(65) + "]}}", false, "", {}},
        {"ByteOrderMark",
         "\xEF\xBB\xBF"
         R"({"parameters":{"files":[1]}})",
         false,
         "",
         {}},
    };
}

class RequestArraySplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RequestArraySplitCases, DelimitsThePiecesOrDeclines)
{
    const SplitCase& c = GetParam();
    ferrovan::RequestArraySplit split;

    // ASSERT, so a wrong decision ends the case before any offsets are used to cut the request.
    ASSERT_EQ(ferrovan::splitRequestArray(c.request, "files", split), c.split);
    if (!c.split)
        return;
    EXPECT_EQ(split.rest, c.rest);
    std::vector<std::string> elements;
    // The offsets point into c.request, so each element is cut out of the original text.
    for (const auto& [begin, end] : split.elements)
        elements.push_back(c.request.substr(begin, end - begin));
    EXPECT_EQ(elements, c.elements);
}

// What the pieces read as, put together, is what the whole request reads as.
TEST_P(RequestArraySplitCases, PiecesReadAsTheWholeReads)
{
    const SplitCase& c = GetParam();
    ferrovan::RequestArraySplit split;
    // A declined request has no pieces to compare.
    if (!ferrovan::splitRequestArray(c.request, "files", split))
        return;
    const auto reader = ferrovan::makeRequestReader();
    Json::Value whole;
    ASSERT_TRUE(ferrovan::readRequestJson(*reader, c.request.data(), c.request.data() + c.request.size(), whole));
    Json::Value joined;
    ASSERT_TRUE(ferrovan::readRequestJson(*reader, split.rest.data(), split.rest.data() + split.rest.size(), joined));
    // In the rest this member is the emptied array, so appending the elements in order rebuilds
    // it.
    Json::Value& array = joined["parameters"]["files"];
    for (const auto& [begin, end] : split.elements) {
        Json::Value element;
        ASSERT_TRUE(ferrovan::readRequestJson(*reader, c.request.data() + begin, c.request.data() + end, element));
        array.append(element);
    }
    // Compact text of both sides, so spacing in the request does not count.
    EXPECT_EQ(fv_test::compactJson(joined), fv_test::compactJson(whole));
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestArraySplitCases, ::testing::ValuesIn(splitCases()),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(RequestArraySplit, AnotherMemberNameIsLookedFor)
{
    ferrovan::RequestArraySplit split;

    ASSERT_TRUE(ferrovan::splitRequestArray(R"({"parameters":{"files":[1],"items":[2,3]}})", "items", split));
    EXPECT_EQ(split.rest, R"({"parameters":{"files":[1],"items":[]}})");
    EXPECT_EQ(split.elements.size(), 2u);
}

} // namespace
