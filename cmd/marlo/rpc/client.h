// A plain blocking client of the server, for tools and tests: it sends calls
// and reads responses on one Unix-domain socket, one side at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "rpc/gob/decoder.h"
#include "rpc/gob/encoder.h"
#include "rpc/message_reader.h"
#include "rpc/records.h"

namespace rpc {

class Client {
 public:
  struct Response {
    ResponseHeader header;
    gob::Value body;
  };

  // Throws std::runtime_error when the socket cannot be reached.
  explicit Client(const std::string& socket_path);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and returns its sequence number.
  uint64_t Send(const std::string& service_method, const gob::TypePtr& type,
                const gob::Value& args);
  // Reads the next response; throws std::runtime_error when the stream ends
  // or cannot be decoded.
  Response Receive();
  Response Call(const std::string& service_method, const gob::TypePtr& type,
                const gob::Value& args);

  // Sending and receiving fail once they wait longer than this.
  void SetTimeout(std::chrono::milliseconds timeout);

  // Writes raw bytes, for feeding the server streams no encoder would make.
  void SendRaw(const std::string& bytes);
  // Whether the server has read everything sent so far.
  bool AllRead() const;
  // Tells the server nothing more will be sent.
  void CloseWrite();
  // True when the server has closed the connection (reads to the end).
  bool ReadsToEnd();

 private:
  gob::Value ReceiveValue();

  int fd_ = -1;
  uint64_t next_seq_ = 0;
  gob::Encoder encoder_;
  gob::Decoder decoder_;
  MessageReader reader_;
  std::string message_;
};

}  // namespace rpc
