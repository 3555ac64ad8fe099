# Warnings apply to the project's own targets only; call it on each of them.
function(twc_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# Qt's headers are most of what each source compiles; a library precompiles the ones nearly every
# source of it includes. Test programs have none: QtTest defines a macro per program, which would
# make a shared set unusable, and one set per single-source program costs more than it saves.
function(twc_precompile_qt target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QByteArray> <QtCore/QDebug> <QtCore/QHash> <QtCore/QList> <QtCore/QLoggingCategory>
    <QtCore/QObject> <QtCore/QPointer> <QtCore/QSharedPointer> <QtCore/QString> <QtCore/QStringList>
    <QtCore/QUrl> <QtCore/QVariant> <memory> <functional> ${ARGN})
endfunction()
