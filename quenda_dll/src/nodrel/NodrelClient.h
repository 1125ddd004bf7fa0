/*
 * Declares an abstract CANopen client interface and the class tree that carries it out. Client
 * implements the operations except StartConnection and CloseConnection, which ClientSM and
 * ClientTCU supply by passing different arguments to the shared beginConnection and endConnection.
 * A start returns quickly and runs its sequence on worker_, holding the busy mark meanwhile so
 * that it does not mix with another SDO operation. connectionState_, abortRequest_ and budgetMs_
 * carry the state of a start between the calling thread and the worker. The worker has to end
 * before the stack is shut down, so both variants do the two in that order when destroyed.
 */
#pragma once
// The Nodrel CANopen client: the converter's own node on the machine's bus,
// offering one asynchronous request at a time on the machine's object
// dictionary. Every request returns a NodrelResult at once; when it returned
// 0, its completion handler is called exactly once, later, on a stack thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "NodrelTypes.h"
#include "canopen/co_types.h"

namespace Nodrel {

// Completion handlers.
using ReadNrElementsCallback = void (*)(NodrelResult result, uint8_t type, uint8_t* count);
using ElementCallback = void (*)(NodrelResult result, uint8_t type, uint8_t subIndex, void* value);
using DomainCallback = void (*)(NodrelResult result, uint8_t type, uint8_t subIndex, void* record, uint32_t size);
using ConnectionCallback = void (*)(NodrelResult result);
using BlockDownloadCallback = void (*)(uint32_t failed, uint32_t uploadIndex);
using FirmwareUpdateCallback = void (*)(NodrelResult result, uint32_t unused);

// The typed accessors of one object family, REAL32 first and U8 last.
#define NODREL_TYPED_ACCESSORS(Dir, Family, Qualifier, Tail)                                      \
  virtual NodrelResult Dir##Family##Real32(uint8_t subIndex, float* value, ElementCallback cb) Qualifier Tail; \
  virtual NodrelResult Dir##Family##I32(uint8_t subIndex, int32_t* value, ElementCallback cb) Qualifier Tail;  \
  virtual NodrelResult Dir##Family##I16(uint8_t subIndex, int16_t* value, ElementCallback cb) Qualifier Tail;  \
  virtual NodrelResult Dir##Family##I8(uint8_t subIndex, int8_t* value, ElementCallback cb) Qualifier Tail;    \
  virtual NodrelResult Dir##Family##U32(uint8_t subIndex, uint32_t* value, ElementCallback cb) Qualifier Tail; \
  virtual NodrelResult Dir##Family##U16(uint8_t subIndex, uint16_t* value, ElementCallback cb) Qualifier Tail; \
  virtual NodrelResult Dir##Family##U8(uint8_t subIndex, uint8_t* value, ElementCallback cb) Qualifier Tail;

#define NODREL_NOTHING

// The 106 operations, in the order of their slots (the destructor is slot 0).
#define NODREL_CLIENT_OPERATIONS(Q, T)                                                                       \
  virtual bool Init() Q T;                                                                                   \
  virtual void SetLogLevel(int32_t level) Q T;                                                               \
  virtual NodrelResult StartConnection(ConnectionInfo info, uint32_t budgetMs, ConnectionCallback cb) Q T;   \
  virtual NodrelResult CloseConnection(ConnectionCallback cb) Q T;                                           \
  virtual uint8_t GetMachineNodeId() Q T;                                                                    \
  virtual uint8_t GetNodeState(uint8_t nodeId, bool request) Q T;                                            \
  virtual NodrelResult ReadMachineType(MachineTypeRecord* record, DomainCallback cb) Q T;                    \
  virtual NodrelResult ReadModuleMode(uint32_t* value, ElementCallback cb) Q T;                              \
  virtual NodrelResult ReadMachineMode(uint32_t* value, ElementCallback cb) Q T;                             \
  virtual NodrelResult WriteModuleMode(uint32_t* value, ElementCallback cb) Q T;                             \
  virtual NodrelResult WriteMachineMode(uint32_t* value, ElementCallback cb) Q T;                            \
  virtual NodrelResult ReadRevisionNumber(uint8_t* record3, DomainCallback cb) Q T;                          \
  virtual NodrelResult ReadInputCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) Q T;          \
  NODREL_TYPED_ACCESSORS(Read, Input, Q, T)                                                                  \
  virtual NodrelResult ReadMeasurementCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) Q T;    \
  NODREL_TYPED_ACCESSORS(Read, Measurement, Q, T)                                                            \
  virtual NodrelResult ReadOutputCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) Q T;         \
  NODREL_TYPED_ACCESSORS(Read, Output, Q, T)                                                                 \
  NODREL_TYPED_ACCESSORS(Write, Output, Q, T)                                                                \
  virtual NodrelResult ReadParameterCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) Q T;      \
  NODREL_TYPED_ACCESSORS(Read, Parameter, Q, T)                                                              \
  NODREL_TYPED_ACCESSORS(Write, Parameter, Q, T)                                                             \
  virtual NodrelResult ReadOpHoursCounterCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) Q T; \
  NODREL_TYPED_ACCESSORS(Read, OpHoursCounter, Q, T)                                                         \
  NODREL_TYPED_ACCESSORS(Write, OpHoursCounter, Q, T)                                                        \
  virtual NodrelResult ReadErrorBufferCount(uint8_t* count, ReadNrElementsCallback cb) Q T;                  \
  virtual NodrelResult ReadErrorBufferStatus(uint32_t* value, ElementCallback cb) Q T;                       \
  virtual NodrelResult ReadErrorBufferEntry(uint8_t subIndex, ErrorBufferEntry* entry, DomainCallback cb) Q T;  \
  virtual NodrelResult WriteErrorBufferEntry(uint8_t subIndex, ErrorBufferEntry* entry, DomainCallback cb) Q T; \
  virtual NodrelResult ReadObject5400(uint8_t* record11, DomainCallback cb) Q T;                             \
  virtual NodrelResult WriteObject5400(uint8_t* record11, DomainCallback cb) Q T;                            \
  virtual NodrelResult ReadSerialNumber(uint8_t* record13, DomainCallback cb) Q T;                           \
  virtual NodrelResult WriteSerialNumber(uint8_t* record13, DomainCallback cb) Q T;                          \
  virtual NodrelResult ReadObject5403Count(uint8_t* count, ReadNrElementsCallback cb) Q T;                   \
  virtual NodrelResult ReadObject5403Entry(uint8_t subIndex, Object5403Record* record, DomainCallback cb) Q T;  \
  virtual NodrelResult WriteObject5403Entry(uint8_t subIndex, Object5403Record* record, DomainCallback cb) Q T; \
  virtual NodrelResult ReadObject5402(uint8_t* record3, DomainCallback cb) Q T;                              \
  virtual NodrelResult WriteObject5402(uint8_t* record3, DomainCallback cb) Q T;                             \
  virtual NodrelResult ReadSwVersion(uint8_t* record3, DomainCallback cb) Q T;                               \
  virtual NodrelResult WriteSwVersion(uint8_t* record3, DomainCallback cb) Q T;                              \
  virtual NodrelResult ReadMaterialNumber(uint8_t* record13, DomainCallback cb) Q T;                         \
  virtual NodrelResult WriteMaterialNumber(uint8_t* record13, DomainCallback cb) Q T;                        \
  virtual NodrelResult ReadObject5410(Object5410Record* record, DomainCallback cb) Q T;                      \
  virtual NodrelResult WriteObject5410(Object5410Record* record, DomainCallback cb) Q T;                     \
  virtual NodrelResult StartBlockDownloadAt(const std::string& path, uint32_t blockId, uint32_t packetSize,  \
                                            BlockDownloadCallback cb, uint32_t localAddress) Q T;            \
  virtual NodrelResult StartBlockDownload(const std::string& path, uint32_t blockId, uint32_t packetSize,    \
                                          BlockDownloadCallback cb) Q T;                                     \
  virtual int32_t GetBlockDownloadProgress(uint8_t* percent) Q T;                                            \
  virtual NodrelResult StartFirmwareUpdate(const std::string& path, FirmwareUpdateCallback cb) Q T;          \
  virtual int32_t GetFirmwareUpdateProgress(FirmwareUpdateProgress* progress) Q T;                           \
  virtual void GetStackVersion(StackVersion* version) Q T;                                                   \
  virtual NodrelResult WriteBlockDownloadControl(BlockDownloadRecord* record, DomainCallback cb) Q T;        \
  virtual NodrelResult WriteBlockDownloadData(uint8_t* data, uint32_t size, DomainCallback cb) Q T;          \
  virtual NodrelResult WriteFirmwareImage(uint8_t* image, uint32_t size, DomainCallback cb) Q T;             \
  virtual NodrelResult WriteFirmwareUpdateControl(uint8_t subIndex, uint8_t* value, ElementCallback cb) Q T; \
  virtual NodrelResult ReadFlashStatus(uint8_t subIndex, uint32_t* value, ElementCallback cb) Q T;           \
  virtual NodrelResult WriteProgramControl(uint8_t subIndex, uint8_t* value, ElementCallback cb) Q T;        \
  virtual uint32_t GetSdoRestBytes(uint8_t line) Q T;

// Node ids of a connection start, passed by value (known to callers as
// Nodrel::Client::ConnectionInfo).
struct NODREL_EXPORT ConnectionInfo {
  // Leaves both ids at 0. In an NMT command 0 addresses all nodes instead of one, so fill in the
  // ids before a ClientSM start, which sends a stop command to tcuNodeId.
  ConnectionInfo() = default;
  // Both ids have the same type, so swapped arguments still compile: the TCU id comes first. With
  // ConnectionInfo(5, 1), node 5 is the one smSequence stops and node 1 the one tcuSequence
  // probes.
  ConnectionInfo(uint32_t tcu, uint32_t sm) : tcuNodeId(tcu), smNodeId(sm) {}
  // Held in 32 bits but cut to the low 8 where it is used, so an id has to fit in one byte: 0x10A
  // would act as node 10. Both sequences and endConnection close the SDO client line to this node.
  uint32_t tcuNodeId = 0;
  // Read by tcuSequence alone, as the node to probe before the machine is started; smSequence
  // ignores it.
  uint32_t smNodeId = 0;
};

class ClientSM;
class ClientTCU;

// Forgets the running firmware update and block download and frees their
// buffers; called when a client shuts down (no handler runs after that).
void ResetDownloadSequences();

// The slot order is a binary contract: code built separately against this class calls by slot
// number, so inserting or moving an operation means rebuilding the callers too.
class NODREL_EXPORT IClient {
 public:
  // Stands first to take slot 0. Being virtual, it lets a delete through an IClient pointer reach
  // the variant's destructor, which stops the worker and the stack.
  virtual ~IClient() = default;
  // The first argument lands behind each parameter list, here making every operation pure. The
  // macro brings its own semicolons. An operation added to it also needs an override in Client or
  // in both variants, or they can no longer be constructed.
  NODREL_CLIENT_OPERATIONS(= 0, NODREL_NOTHING)
};

// Stays abstract, because StartConnection and CloseConnection remain pure here. Anything both
// variants need belongs in this class; what differs is the sequence body and whether a close also
// releases the machine's SDO line.
class NODREL_EXPORT Client : public IClient {
 public:
  // Records of the exported interface; the library only constructs them.
  struct NODREL_EXPORT ReadNrElementCallbackInfo {
    ReadNrElementCallbackInfo();
    // Six 32-bit words, 24 bytes in all. The size is part of the exported layout, so it must not
    // change even though the words have no individual names.
    uint32_t field[6];
  };
  struct NODREL_EXPORT ElementCallbackInfo {
    ElementCallbackInfo();
    uint32_t field[6];
  };
  struct NODREL_EXPORT DomainCallbackInfo {
    DomainCallbackInfo();
    // Two words more than the other two records, 32 bytes in all.
    uint32_t field[8];
  };
  using ConnectionInfo = Nodrel::ConnectionInfo;

  Client(canopen::s_BOARD* board, const std::string& driverPath, uint8_t ownNodeId, uint8_t machineNodeId);
  ~Client() override;
  // The worker's lambda captures this, and the object holds a thread and mutexes, so it must stay
  // at one address. Deleting the copy operations also keeps the compiler from generating moves.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Has to come before StartConnection, which answers NODREL_NOT_CONNECTED without calling the
  // handler as long as initialised_ is false.
  bool Init() override;
  void SetLogLevel(int32_t level) override;
  uint8_t GetMachineNodeId() override;
  // The sequences poll this with request false after sending their own NMT message. tcuSequence
  // takes Unknown_state to mean that the node has not answered.
  uint8_t GetNodeState(uint8_t nodeId, bool request) override;
  NodrelResult ReadMachineType(MachineTypeRecord* record, DomainCallback cb) override;
  NodrelResult ReadModuleMode(uint32_t* value, ElementCallback cb) override;
  NodrelResult ReadMachineMode(uint32_t* value, ElementCallback cb) override;
  NodrelResult WriteModuleMode(uint32_t* value, ElementCallback cb) override;
  NodrelResult WriteMachineMode(uint32_t* value, ElementCallback cb) override;
  // A bare byte pointer carries no length. The number in the parameter name is the only hint of
  // the record's size in the signature, so the compiler cannot catch a buffer that is too short.
  NodrelResult ReadRevisionNumber(uint8_t* record3, DomainCallback cb) override;
  NodrelResult ReadInputCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) override;
  // Expands to seven overrides, ReadInputReal32 through ReadInputU8. A type added to the macro
  // appears in all the families at once, in the interface as well as here, and shifts the slots
  // behind it.
  NODREL_TYPED_ACCESSORS(Read, Input, override, NODREL_NOTHING)
  NodrelResult ReadMeasurementCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) override;
  NODREL_TYPED_ACCESSORS(Read, Measurement, override, NODREL_NOTHING)
  NodrelResult ReadOutputCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) override;
  // Outputs, parameters and OpHoursCounter have a Write family beside the Read one; inputs and
  // measurements can only be read.
  NODREL_TYPED_ACCESSORS(Read, Output, override, NODREL_NOTHING)
  NODREL_TYPED_ACCESSORS(Write, Output, override, NODREL_NOTHING)
  NodrelResult ReadParameterCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) override;
  NODREL_TYPED_ACCESSORS(Read, Parameter, override, NODREL_NOTHING)
  NODREL_TYPED_ACCESSORS(Write, Parameter, override, NODREL_NOTHING)
  NodrelResult ReadOpHoursCounterCount(uint8_t type, uint8_t* count, ReadNrElementsCallback cb) override;
  NODREL_TYPED_ACCESSORS(Read, OpHoursCounter, override, NODREL_NOTHING)
  NODREL_TYPED_ACCESSORS(Write, OpHoursCounter, override, NODREL_NOTHING)
  NodrelResult ReadErrorBufferCount(uint8_t* count, ReadNrElementsCallback cb) override;
  NodrelResult ReadErrorBufferStatus(uint32_t* value, ElementCallback cb) override;
  NodrelResult ReadErrorBufferEntry(uint8_t subIndex, ErrorBufferEntry* entry, DomainCallback cb) override;
  NodrelResult WriteErrorBufferEntry(uint8_t subIndex, ErrorBufferEntry* entry, DomainCallback cb) override;
  NodrelResult ReadObject5400(uint8_t* record11, DomainCallback cb) override;
  NodrelResult WriteObject5400(uint8_t* record11, DomainCallback cb) override;
  NodrelResult ReadSerialNumber(uint8_t* record13, DomainCallback cb) override;
  NodrelResult WriteSerialNumber(uint8_t* record13, DomainCallback cb) override;
  NodrelResult ReadObject5403Count(uint8_t* count, ReadNrElementsCallback cb) override;
  NodrelResult ReadObject5403Entry(uint8_t subIndex, Object5403Record* record, DomainCallback cb) override;
  NodrelResult WriteObject5403Entry(uint8_t subIndex, Object5403Record* record, DomainCallback cb) override;
  NodrelResult ReadObject5402(uint8_t* record3, DomainCallback cb) override;
  NodrelResult WriteObject5402(uint8_t* record3, DomainCallback cb) override;
  NodrelResult ReadSwVersion(uint8_t* record3, DomainCallback cb) override;
  NodrelResult WriteSwVersion(uint8_t* record3, DomainCallback cb) override;
  NodrelResult ReadMaterialNumber(uint8_t* record13, DomainCallback cb) override;
  NodrelResult WriteMaterialNumber(uint8_t* record13, DomainCallback cb) override;
  NodrelResult ReadObject5410(Object5410Record* record, DomainCallback cb) override;
  NodrelResult WriteObject5410(Object5410Record* record, DomainCallback cb) override;
  NodrelResult StartBlockDownloadAt(const std::string& path, uint32_t blockId, uint32_t packetSize,
                                    BlockDownloadCallback cb, uint32_t localAddress) override;
  NodrelResult StartBlockDownload(const std::string& path, uint32_t blockId, uint32_t packetSize,
                                  BlockDownloadCallback cb) override;
  int32_t GetBlockDownloadProgress(uint8_t* percent) override;
  NodrelResult StartFirmwareUpdate(const std::string& path, FirmwareUpdateCallback cb) override;
  int32_t GetFirmwareUpdateProgress(FirmwareUpdateProgress* progress) override;
  void GetStackVersion(StackVersion* version) override;
  NodrelResult WriteBlockDownloadControl(BlockDownloadRecord* record, DomainCallback cb) override;
  NodrelResult WriteBlockDownloadData(uint8_t* data, uint32_t size, DomainCallback cb) override;
  NodrelResult WriteFirmwareImage(uint8_t* image, uint32_t size, DomainCallback cb) override;
  NodrelResult WriteFirmwareUpdateControl(uint8_t subIndex, uint8_t* value, ElementCallback cb) override;
  NodrelResult ReadFlashStatus(uint8_t subIndex, uint32_t* value, ElementCallback cb) override;
  NodrelResult WriteProgramControl(uint8_t subIndex, uint8_t* value, ElementCallback cb) override;
  uint32_t GetSdoRestBytes(uint8_t line) override;

  // Request starters (the accessors above are thin calls of these).
  NodrelResult ReadNrElements(uint16_t index, uint8_t* count, ReadNrElementsCallback cb);
  // No size is passed, so type alone can tell how wide the object behind value is. The two must
  // agree: an 8-bit variable with a 32-bit type would be overrun.
  NodrelResult ReadElement(uint8_t type, uint16_t index, uint8_t subIndex, void* value, ElementCallback cb);
  NodrelResult WriteElement(uint8_t type, uint16_t index, uint8_t subIndex, void* value, ElementCallback cb);
  // Unlike the element requests, a domain states its length in size, which therefore has to match
  // the memory behind record.
  NodrelResult ReadDomain(uint16_t index, uint8_t subIndex, void* record, uint32_t size, DomainCallback cb,
                          uint8_t kind);
  NodrelResult WriteDomain(uint16_t index, uint8_t subIndex, void* record, uint32_t size, DomainCallback cb,
                           uint8_t kind);
  NodrelResult WriteDomainBlock(uint8_t* image, uint32_t size, DomainCallback cb);

  // 0 not connected, 1 starting, 2 connected.
  int32_t connectionState() const { return connectionState_.load(); }
  // Separate from connectionState(): when ClientTCU finds an active service module, the state
  // becomes 2 while this is false. A caller that wants to use the bus has to look at both.
  bool busAccessible() const { return busAccessible_.load(); }
  bool initialised() const { return initialised_; }
  // The connected machine has gone: its heartbeat stopped while the
  // connection stood, or the adapter's line hung up. Cleared by the next
  // connection start.
  bool machineLost() const { return machineLost_.load(); }

 protected:
  // Connection support shared by the two variants.
  using SequenceBody = NodrelResult (Client::*)();
  // Checks the handler, initialised_ and the connection state, then starts body on the worker.
  // NODREL_OK means only that the start was accepted; its outcome reaches cb. When a null handler,
  // a missing Init or a running start refuses the call, cb is not called.
  NodrelResult beginConnection(ConnectionInfo info, uint32_t budgetMs, ConnectionCallback cb, SequenceBody body);
  // Cancels a start still in progress or ends a standing connection. On success cb runs on the
  // calling thread before this returns, so the caller must not hold a lock that cb also takes.
  NodrelResult endConnection(ConnectionCallback cb, bool releaseMachineLine);
  // Sets the abort flag, wakes the worker and waits for it to end. The flag stays at 1 afterwards,
  // until beginConnection clears it for the next start.
  void stopWorker();
  NodrelResult smSequence();
  NodrelResult tcuSequence();

 private:
  friend struct ClientHooks;
  friend class ClientSM;
  friend class ClientTCU;
  NodrelResult admit(const void* handler, const char* fn);
  // False when another SDO operation holds the mark. The sequences and endConnection keep it for
  // their whole run and give it back before calling the handler, so the handler can issue a
  // request at once.
  bool takeBusy();
  void releaseBusy();
  // Called from the variants' destructors after stopWorker(), because the sequence steps still use
  // the stack.
  void shutdown();
  void traceNodeState(uint8_t nodeId, uint8_t state);

  // Sequence steps (worker thread).
  bool sleepStep();             // 50 ms unless aborted; false when aborted
  // Serves as both the outside cancel request and the sequence's own failure mark: a failing step
  // sets the flag, and the steps after it are skipped.
  bool aborted() const { return abortRequest_.load() != 0; }
  // Ends the own heartbeat and puts the own node in Stopped. A close that cuts a start short runs
  // it twice, which just sets the same values again.
  void closeDown();
  // expected can differ from state, since the stack passes through Initialisation by itself:
  // asking for Initialisation is checked against Pre_operational.
  bool setOwnState(uint8_t state, uint8_t expected);
  bool startMachine(NodrelResult& result);
  // Blocks the worker until the transfer ends, charging each wait to budgetMs_. Returns
  // NODREL_NO_OBJECT when the machine lacks the object, which smSequence accepts.
  NodrelResult polledWrite(uint16_t index, const void* data, uint32_t size);
  // Last step of both sequences: turns the abort flag into the final connection state, frees the
  // busy mark and reports to the start handler.
  NodrelResult finishSequence(NodrelResult result);

  canopen::s_BOARD* board_;
  // The stack's data for the own node. The sequences hold a StackLock while changing its state or
  // its dictionary entries.
  canopen::CO_Data* d_;
  std::string driverPath_;
  // Also written into the machine's heartbeat consumer entry, so that the machine watches this
  // node.
  uint8_t ownNodeId_;
  uint8_t machineNodeId_;
  std::atomic<bool> busAccessible_{false};
  std::atomic<bool> machineLost_{false};
  bool initialised_ = false;
  void* driver_ = nullptr;
  // Goes from 0 to 1 in beginConnection, then to 2 or back to 0 on the worker; endConnection sets
  // it to 0.
  std::atomic<int32_t> connectionState_{0};
  // Set under sleepMutex_ when another thread asks for the abort. The worker may set it without
  // the lock, since it cannot be waiting at that moment.
  std::atomic<int32_t> abortRequest_{0};
  // The stack's own start (the own node to Initialisation) is still queued on
  // its executor. Guarded by the stack lock.
  bool stackStartPending_ = false;
  std::mutex nodeStatesMutex_;
  std::map<uint8_t, uint8_t> nodeStates_;

  // Connection worker.
  std::thread worker_;
  // Written before the worker is created and read by it once, so it needs no lock.
  SequenceBody body_ = nullptr;
  // What is left of the start's budget, reduced by the nominal 50 ms per step and not by measured
  // time. It can drop below zero.
  std::atomic<int32_t> budgetMs_{0};
  // Pairs with sleepWake_ so that an abort cannot slip in between the worker's check of the flag
  // and its wait.
  std::mutex sleepMutex_;
  std::condition_variable sleepWake_;
};

// Service-module variant: the node the system uses (own 1, machine 10).
class NODREL_EXPORT ClientSM : public Client {
 public:
  ClientSM(canopen::s_BOARD* board, const std::string& driverPath, uint8_t ownNodeId, uint8_t machineNodeId);
  // Must do its own stopWorker() and shutdown(): once the base destructor runs, the object is no
  // longer a ClientSM and StartConnection would be a pure virtual call.
  ~ClientSM() override;
  // Takes the machine over: starts it, stops the TCU node, sets up mutual heartbeat watching and
  // opens the diagnose session.
  NodrelResult StartConnection(ConnectionInfo info, uint32_t budgetMs, ConnectionCallback cb) override;
  NodrelResult CloseConnection(ConnectionCallback cb) override;
};

// TCU variant: first checks whether a service module is active on the bus.
class NODREL_EXPORT ClientTCU : public Client {
 public:
  ClientTCU(canopen::s_BOARD* board, const std::string& driverPath, uint8_t ownNodeId, uint8_t machineNodeId);
  ~ClientTCU() override;
  // Gives way to an active service module: the start then reports NODREL_OK without starting the
  // machine or making the bus accessible.
  NodrelResult StartConnection(ConnectionInfo info, uint32_t budgetMs, ConnectionCallback cb) override;
  NodrelResult CloseConnection(ConnectionCallback cb) override;
};

}  // namespace Nodrel
