// The program's version. CMake writes this file from project(quorvel VERSION ...)
// in CMakeLists.txt; tests/js/version.test.js checks that the two agree.
export const APP_VERSION = '0.1.6';
