/*
 * Puts zelm_serve behind a real loopback TCP port and supplies a raw HTTP client with builders for
 * its SOAP requests. An acceptor thread gives each accepted connection its own copy of the gSOAP
 * context and its own thread. The client gathers received bytes in a buffer and cuts one response
 * at a time from its front, so a kept-alive connection can carry several.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "serve.h"
#include "soapH.h"

namespace {

// Generous bound on any single wait of a test; nothing here should take long.
constexpr int kWaitMs = 20000;

void configure(struct soap *soap)
{
  // Sending to a closed connection then returns an error instead of raising SIGPIPE, which would
  // end the whole test process. Positive gSOAP time-outs are in seconds.
  soap->socket_flags = MSG_NOSIGNAL;
  soap->recv_timeout = 20;
  soap->send_timeout = 20;
  soap->bind_flags = SO_REUSEADDR;
}

}  // namespace

LoopbackServer::LoopbackServer() : listener_(soap_new1(SOAP_IO_KEEPALIVE))
{
  // Comes before the bind, which reads bind_flags; the copies made for each connection inherit the
  // other settings.
  configure(listener_);
  if (!soap_valid_socket(soap_bind(listener_, "127.0.0.1", 0, 16)))
    throw std::runtime_error("bind on 127.0.0.1 failed");
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listener_->master, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer()
{
  // Set before the shutdown, so that the accept it makes fail finds the loop condition false
  // instead of trying again.
  stopping_ = true;
  // Wakes the blocked accept: a shut-down listening socket fails accept at once.
  shutdown(listener_->master, SHUT_RDWR);
  // Only the acceptor appends to connections_, so once it is joined the vector can be walked
  // without a lock. Each join below waits for that connection's zelm_serve to return.
  acceptor_.join();
  for (auto &connection : connections_)
    connection.join();
  soap_destroy(listener_);
  soap_end(listener_);
  soap_free(listener_);
}

void LoopbackServer::accept_loop()
{
  while (!stopping_) {
    if (!soap_valid_socket(soap_accept(listener_)))
      continue;
    // The copy takes the accepted socket along, which leaves the listening context free for the
    // next accept while the connection's thread works on its own.
    struct soap *copy = soap_copy(listener_);
    if (!copy)
      break;
    connections_.emplace_back([copy] {
      zelm_serve(copy);
      soap_destroy(copy);
      soap_end(copy);
      soap_free(copy);
    });
  }
}

RawConnection::RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0))
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("connect to 127.0.0.1 failed");
}

RawConnection::~RawConnection() { close(fd_); }

void RawConnection::send_all(const std::string &bytes)
{
  // send may take only part of the bytes, so the loop goes on from where it stopped.
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;  // the server may close early on a refused request; the answer tells
    sent += static_cast<size_t>(n);
  }
}

bool RawConnection::fill()
{
  pollfd readable{fd_, POLLIN, 0};
  // Silence throws, while an end of stream or a read error returns false; callers can thus tell a
  // hanging server from a closed connection.
  if (poll(&readable, 1, kWaitMs) != 1)
    throw std::runtime_error("no answer from the server in time");
  char chunk[65536];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0)
    return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<HttpResponse> RawConnection::read_response()
{
  size_t header_end;
  while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill())
      return std::nullopt;
  HttpResponse response;
  response.headers = buffer_.substr(0, header_end);
  std::transform(response.headers.begin(), response.headers.end(), response.headers.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // In "http/1.1 200 ok" the number starts after the first space, and stoi stops at the next one,
  // giving 200.
  response.status = std::stoi(response.headers.substr(response.headers.find(' ') + 1));
  const size_t length_at = response.headers.find("content-length:");
  if (length_at == std::string::npos)
    throw std::runtime_error("response without Content-Length");
  // 15 is the length of "content-length:"; stoul skips the blank after it and stops at the line
  // end.
  const size_t length = std::stoul(response.headers.substr(length_at + 15));
  // The 4 is the blank line's "\r\n\r\n". With header_end 80 and a length of 10, the response is
  // whole at 94 bytes.
  while (buffer_.size() < header_end + 4 + length)
    if (!fill())
      return std::nullopt;
  response.body = buffer_.substr(header_end + 4, length);
  // Bytes beyond this response stay in the buffer for the next call.
  buffer_.erase(0, header_end + 4 + length);
  return response;
}

// Unread bytes give false without touching the socket, and bytes that arrive during the check are
// kept in the buffer.
bool RawConnection::closed_by_peer() { return buffer_.empty() && !fill(); }

std::string soap_post(const std::string &envelope, const std::string &content_type)
{
  return "POST /zelm/soap/TEST HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(envelope.size()) + "\r\nConnection: keep-alive\r\n\r\n" + envelope;
}

std::string envelope11(const std::string &body, const std::string &header)
{
  // `header` is inserted as it is, so it must bring its own Header element; the body can use the
  // prefix ns1.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
         " xmlns:ns1=\"urn:zelm\">" +
         header + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string envelope12(const std::string &body, const std::string &dated)
{
  // One date serves both the envelope and the encoding namespace, so the two always agree. The
  // service prefix here is m, not the ns1 of envelope11.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<env:Envelope xmlns:env=\"http://www.w3.org/" + dated + "/soap-envelope\""
         " xmlns:enc=\"http://www.w3.org/" + dated + "/soap-encoding\" xmlns:m=\"urn:zelm\">"
         "<env:Body>" +
         body + "</env:Body></env:Envelope>";
}
