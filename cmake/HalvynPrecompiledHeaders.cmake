# Precompiled Qt headers for every target. Parsing Qt's headers takes most of the time a
# source needs to compile, in the normal and in the sanitizer build alike.
#
# Two sets: Qt Core's most used headers for the product and tools, the same plus Qt Core whole
# and Qt Test's test case, data and signal spy headers for the tests. The tests' set leaves out
# Qt Test's own top header (<QtTest>, qtest.h), which changes with the Qt modules a test
# links, so that one set fits every test. Each set is compiled once and every other target reuses it. That is sound
# because one build shares one set of compiler flags: GCC checks each use and parses the
# headers as usual when a target's macros would change them. Clang refuses a header compiled
# with other macros, so only GCC uses them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(halvyn_precompiled_default ON)
else()
    set(halvyn_precompiled_default OFF)
endif()
option(HALVYN_PRECOMPILED_HEADERS "Compile Qt's headers once for all targets (GCC only)"
    ${halvyn_precompiled_default})

set(halvyn_core_headers
    <QByteArray> <QCoreApplication> <QDebug> <QDir> <QFile> <QFileInfo> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QObject> <QString> <QStringList> <QTimer> <QVector>
    <functional> <memory>)

# Declares the targets that compile the two sets.
function(halvyn_add_precompiled_headers)
    if(NOT HALVYN_PRECOMPILED_HEADERS)
        return()
    endif()
    set(source ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
    add_library(halvyn_precompiled_core OBJECT ${source})
    target_link_libraries(halvyn_precompiled_core PRIVATE Qt5::Core)
    target_precompile_headers(halvyn_precompiled_core PRIVATE ${halvyn_core_headers})
    if(BUILD_TESTING)
        add_library(halvyn_precompiled_tests OBJECT ${source})
        target_link_libraries(halvyn_precompiled_tests PRIVATE Qt5::Core Qt5::Test)
        target_precompile_headers(halvyn_precompiled_tests PRIVATE ${halvyn_core_headers}
            <QtCore/QtCore> <QtTest/qtestcase.h> <QtTest/qtestdata.h> <QtTest/qsignalspy.h>
            <QtTest/qtesteventloop.h>)
    endif()
endfunction()

# Lets every compiled target in `folder` and below reuse a set: the tests' set where the
# target links Qt Test, Qt Core's set for the others.
function(halvyn_reuse_precompiled_headers folder)
    if(NOT HALVYN_PRECOMPILED_HEADERS)
        return()
    endif()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$"
                OR target MATCHES "^halvyn_precompiled_")
            continue()
        endif()
        get_target_property(links ${target} LINK_LIBRARIES)
        if("Qt5::Test" IN_LIST links AND TARGET halvyn_precompiled_tests)
            set(set halvyn_precompiled_tests)
        else()
            set(set halvyn_precompiled_core)
        endif()
        set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${set})
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
        halvyn_reuse_precompiled_headers(${subfolder})
    endforeach()
endfunction()
