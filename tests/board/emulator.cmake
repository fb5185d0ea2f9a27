# Included at the top of tests/CMakeLists.txt, before any test program exists: under qemu (the arm64 build)
# every test program, and every arm64 program it starts, plans its FFTs without timing them
# (emulation/fftw_estimate.cpp says why).
if(CMAKE_CROSSCOMPILING)
  add_library(orvo_fftw_estimate MODULE ${CMAKE_CURRENT_LIST_DIR}/emulation/fftw_estimate.cpp)
  set_target_properties(orvo_fftw_estimate PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E
    LD_PRELOAD=${CMAKE_CURRENT_BINARY_DIR}/liborvo_fftw_estimate.so)
endif()
