#pragma once
// The factory that creates and destroys the one Nodrel client of the process,
// and the board identification the client's CAN port is opened with.
#include <cstdint>
#include <string>

#include "NodrelClient.h"

namespace Nodrel {

// Owns an s_BOARD whose bus name and bit rate are heap copies of the texts
// given at construction.
class NODREL_EXPORT BoardIdentification {
 public:
  BoardIdentification(const std::string& busname, const std::string& baudrate);
  virtual ~BoardIdentification();
  BoardIdentification(const BoardIdentification&) = delete;
  BoardIdentification& operator=(const BoardIdentification&) = delete;
  canopen::s_BOARD* board() const { return board_; }

 private:
  canopen::s_BOARD* board_;
};

class NODREL_EXPORT NodrelFactory {
 public:
  NodrelFactory() = default;
  virtual ~NodrelFactory();
  NodrelFactory(const NodrelFactory&) = delete;
  NodrelFactory& operator=(const NodrelFactory&) = delete;

  // One client at a time: none while a client exists. The client is not yet
  // initialised; the caller calls its Init.
  IClient* CreateSMClient(const std::string& busname, const std::string& baudrate, const std::string& driverPath,
                          uint8_t ownNodeId, uint8_t machineNodeId);
  IClient* CreateTCUClient(const std::string& busname, const std::string& baudrate, const std::string& driverPath,
                           uint8_t ownNodeId, uint8_t machineNodeId);
  // Destroys the client (worker, timer loop, port, driver), then the board.
  void DestroyClient();
  IClient* GetClient();
  BoardIdentification* GetBoardIdentification() const { return boardId_; }

 private:
  IClient* client_ = nullptr;
  BoardIdentification* boardId_ = nullptr;
};

}  // namespace Nodrel
