# Every package the build finds, found once here for all its folders. The
# tools' packages are needed only when the tools are built, the test and
# benchmark frameworks only with tests or benchmarks.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(Threads REQUIRED)

if(QM_BUILD_TOOLS)
    find_package(CLI11 REQUIRED)
    find_package(nlohmann_json 3 REQUIRED)
    find_package(simdjson REQUIRED)
    find_package(SQLite3 REQUIRED)
endif()

if(QM_BUILD_TESTS)
    find_package(GTest REQUIRED)
    if(NOT QM_BUILD_TOOLS)
        find_package(nlohmann_json 3 REQUIRED)
    endif()
endif()

if(QM_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
