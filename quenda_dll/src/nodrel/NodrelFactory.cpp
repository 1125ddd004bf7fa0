/*
 * Creates at most one client together with the board description it points at, and takes both down
 * in reverse order. Either create call builds the board first and passes its pointer to the
 * client, so the board has to outlive the client.
 */
#include "NodrelFactory.h"

#include <cstdlib>
#include <cstring>

namespace Nodrel {

BoardIdentification::BoardIdentification(const std::string& busname, const std::string& baudrate)
    : board_(new canopen::s_BOARD{::strdup(busname.c_str()), ::strdup(baudrate.c_str())}) {}

BoardIdentification::~BoardIdentification() {
  // strdup allocates with malloc, so the texts go back through free and only the struct through
  // delete.
  std::free(const_cast<char*>(board_->busname));
  std::free(const_cast<char*>(board_->baudrate));
  delete board_;
}

NodrelFactory::~NodrelFactory() { DestroyClient(); }

IClient* NodrelFactory::CreateSMClient(const std::string& busname, const std::string& baudrate,
                                       const std::string& driverPath, uint8_t ownNodeId, uint8_t machineNodeId) {
  if (client_ != nullptr) return nullptr;
  // No client exists at this point, so nothing uses the old board. One can be left over if a
  // client constructor threw.
  delete boardId_;
  boardId_ = new BoardIdentification(busname, baudrate);
  client_ = new ClientSM(boardId_->board(), driverPath, ownNodeId, machineNodeId);
  return client_;
}

IClient* NodrelFactory::CreateTCUClient(const std::string& busname, const std::string& baudrate,
                                        const std::string& driverPath, uint8_t ownNodeId, uint8_t machineNodeId) {
  if (client_ != nullptr) return nullptr;
  delete boardId_;
  boardId_ = new BoardIdentification(busname, baudrate);
  client_ = new ClientTCU(boardId_->board(), driverPath, ownNodeId, machineNodeId);
  return client_;
}

void NodrelFactory::DestroyClient() {
  if (client_ != nullptr) {
    delete client_;  // stops worker, timer loop and port; unloads the driver
    client_ = nullptr;
  }
  delete boardId_;  // after the client, which points at its board
  boardId_ = nullptr;
}

IClient* NodrelFactory::GetClient() { return client_; }

}  // namespace Nodrel
