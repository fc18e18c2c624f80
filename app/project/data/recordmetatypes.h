#pragma once
// Registers the shared records, their nested records and the job pointer with
// Qt's meta-type system under their own names, so that they travel through
// queued signals and inside QVariants. Programs that link the records have
// this done before main(); calling it again is harmless.

void registerRecordMetaTypes();
