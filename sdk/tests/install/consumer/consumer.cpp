#include <clsdk/sdk_factory.h>

#include <iostream>

int main() {
  fennic::clsdk::Options options;
  options.addStringOption("k", "v");
  // A refused creation: the id is too short.
  const bool refused = fennic::clsdk::SDKFactory::createInstanceRaw("abc", "") == nullptr;
  std::cout << fennic::clsdk::VehicleConnector::getVersion() << " " << refused << " "
            << options.getStringOption("k") << "\n";
  return 0;
}
