# The real FFT. Both backends are always built into orvo_core (the benchmark runs them side by side);
# ORVO_FFT_BACKEND picks the default by compiling one of the two files in fft_default/.
set(ORVO_FFT_BACKEND "fftw" CACHE STRING "default real-FFT backend: fftw or avtx")
set_property(CACHE ORVO_FFT_BACKEND PROPERTY STRINGS fftw avtx)
if(NOT ORVO_FFT_BACKEND MATCHES "^(fftw|avtx)$")
  message(FATAL_ERROR "ORVO_FFT_BACKEND must be fftw or avtx")
endif()

pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
# The planner lock lives in FFTW's threads library, which pkg-config does not list.
find_library(FFTW3F_THREADS_LIBRARY fftw3f_threads HINTS ${FFTW3F_LIBRARY_DIRS} REQUIRED)

target_sources(orvo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fft_default/${ORVO_FFT_BACKEND}.cpp)
target_link_libraries(orvo_core PUBLIC ${FFTW3F_THREADS_LIBRARY} PkgConfig::FFTW3F PkgConfig::AVUTIL)
