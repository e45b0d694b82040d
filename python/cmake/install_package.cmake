# Runs at install time (install(SCRIPT)), when the prefix is known: puts the
# castrelay_trace package where Debian's python3 finds packages of that
# prefix, with a note of where qm-json sits relative to it.
if(QM_PY_SITE_DIR)
    set(site ${QM_PY_SITE_DIR})
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(site lib/python3/dist-packages)
else()
    set(site lib/python${QM_PY_VERSION}/dist-packages)
endif()
if(NOT IS_ABSOLUTE ${site})
    set(site ${CMAKE_INSTALL_PREFIX}/${site})
endif()

file(INSTALL ${QM_PY_PACKAGE} DESTINATION ${site}
    PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE
    # The native reader of a build tree stays there: it loads that tree's
    # plug-in. An installed package reads its frames through the database.
    PATTERN "_native*.so" EXCLUDE)

set(bindir ${QM_PY_BINDIR})
if(NOT IS_ABSOLUTE ${bindir})
    set(bindir ${CMAKE_INSTALL_PREFIX}/${bindir})
endif()
file(RELATIVE_PATH to_bindir ${site}/castrelay_trace ${bindir})
# One staging file per target folder: installs to two prefixes may run at once.
string(MD5 staging_key "${site}")
set(staging ${QM_PY_STAGING}/${staging_key})
file(MAKE_DIRECTORY ${staging})
file(WRITE ${staging}/_installed.py
    "\"\"\"Written when the project was installed: where its qm-json is, from here.\"\"\"\n\n"
    "BINDIR_FROM_PACKAGE = \"${to_bindir}\"\n")
file(INSTALL ${staging}/_installed.py DESTINATION ${site}/castrelay_trace)
