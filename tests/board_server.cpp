/*
 * Sets up a server's working directory, starts the server through the harness, and converts
 * between SOAP messages and plain text for the tests. operation_request fills member elements into
 * an empty envelope, wraps it as an HTTP post and adds a login if given; answer_of cuts the reply
 * down to text that a test can compare whole. Starting the server changes the working directory,
 * and with private locks the environment, of the whole process.
 */
#include "board_server.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>

namespace zelm::testing {

using namespace std::chrono_literals;

namespace {

// Takes the first opening mark and the first closing mark after it. The result is empty when
// either is missing, so callers cannot tell that from empty content.
std::string between(const std::string &text, const std::string &open, const std::string &close) {
    const size_t begin = text.find(open);
    if (begin == std::string::npos) return "";
    const size_t end = text.find(close, begin + open.size());
    if (end == std::string::npos) return "";
    return text.substr(begin + open.size(), end - begin - open.size());
}

std::string base64(const std::string &text) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes: 4 bytes of text need 8 + 1. The returned length leaves the NUL out, hence the
    // resize.
    std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(encoded.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    encoded.resize(n);
    return encoded;
}

}  // namespace

std::string answer_of(const HttpResponse &response) {
    if (response.status == 500)
        return "500 " + between(response.body, "<faultcode>", "</faultcode>") + " " +
               between(response.body, "<faultstring>", "</faultstring>");
    // Searched without the end of the tag, so that attributes on the Body element do not matter;
    // the content starts after the tag's closing bracket.
    const size_t body = response.body.find("<SOAP-ENV:Body");
    const std::string element =
        body == std::string::npos ? "" : between(response.body.substr(body), ">", "</SOAP-ENV:Body>");
    if (response.status == 200 && !element.empty()) return "200 " + element;
    return std::to_string(response.status) + " " + response.body;
}

std::string operation_request(const std::string &operation, const std::string &members, const std::string &path,
                              const Login *login) {
    std::string envelope = soap_request(operation);
    const std::string empty = "<ns1:" + operation + "/>";
    // The envelope must hold the operation as an empty element in exactly this form; if it is not
    // found, replace throws std::out_of_range.
    envelope.replace(envelope.find(empty), empty.size(),
                     "<ns1:" + operation + ">" + members + "</ns1:" + operation + ">");
    std::string request = http_post(envelope, path);
    if (login) {
        const size_t first_line = request.find("\r\n") + 2;
        request.insert(first_line, "Authorization: Basic " + base64(login->user + ":" + login->password) + "\r\n");
    }
    return request;
}

std::string settings(int range, int gain, const std::string &polarity) {
    return "<settings><range>" + std::to_string(range) + "</range><gain>" + std::to_string(gain) +
           "</gain><polarity>" + polarity + "</polarity></settings>";
}

void write_file(const fs::path &dir, const std::string &relative, const std::string &text) {
    fs::create_directories((dir / relative).parent_path());
    std::ofstream(dir / relative) << text;
}

bool start_board_server(const fs::path &dir, int port, const std::vector<std::pair<std::string, std::string>> &boards,
                        const std::string &passwords, const std::string &groups, bool private_locks) {
    fs::remove_all(dir);
    fs::create_directories(dir / "boards");
    if (private_locks) {
        fs::create_directories(dir / "locks");
        ::chmod((dir / "locks").c_str(), 0700);
        ::setenv("ZELM_LOCK_DIR", (dir / "locks").c_str(), 1);
    }
    // The boards path in zelm.ini is relative to this directory. dir itself has to be absolute,
    // since write_file goes on using it after the change.
    fs::current_path(dir);
    for (const auto &[name, text] : boards) write_file(dir, "boards/" + name, text);
    write_file(dir, "etc/passwd.txt", passwords);
    write_file(dir, "etc/group.txt", groups);
    write_file(dir, "zelm.ini", "port=" + std::to_string(port) + "\nsslport=0\nboards=.\\boards\n");
    // Waits only if the harness returned 0; without the log line within 30 s the start counts as
    // failed.
    return harness_start(&recorded_log) == 0 && wait_for_log_line("Server started", 30s);
}

}  // namespace zelm::testing
