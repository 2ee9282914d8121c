#include "response_element.h"

#include <gtest/gtest.h>

namespace {

TEST(ResponseElement, FirstElementOfTheBody) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"x\"><S:Body><ns1:DAConvertResponse><status>0</status>"
         "</ns1:DAConvertResponse></S:Body></S:Envelope>",
         "DAConvertResponse"},
        {"<Envelope><Header><h:Body/></Header><Body>\n  <!-- c --><a:Fault/></Body></Envelope>", "Fault"},
        {"<SOAP-ENV:Envelope><SOAP-ENV:Body xmlns:ns1=\"urn:zelm\">\r\n<PingResponse>", "PingResponse"},
        {"<Envelope><Body></Body></Envelope>", ""},
        {"<Envelope><Body><Trunc", ""},
        {"", ""},
    };
    for (const auto &[xml, element] : table) EXPECT_EQ(zelm::controls::BodyElementOf(xml), element) << xml;
}

}  // namespace
