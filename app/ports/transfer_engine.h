#pragma once
// The download of one media file: the engine performs the one transfer that a
// command describes and returns when it has ended, raising its own failure
// type otherwise. Engines are called from several task workers at once.

namespace kovra {

template <typename Command, typename Result>
class TransferEngine {
 public:
  virtual ~TransferEngine() = default;
  virtual Result transfer(const Command& command) = 0;

 protected:
  TransferEngine() = default;
  TransferEngine(const TransferEngine&) = default;
  TransferEngine& operator=(const TransferEngine&) = default;
};

}  // namespace kovra
