-- Version 4: archive, part files and NC programs; no prices yet.
CREATE TABLE "customers" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "name" TEXT NOT NULL, "notes" TEXT NULL, PRIMARY KEY ("id"));
CREATE TABLE "parts" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "customer_id" TEXT NOT NULL REFERENCES customers (id), "name" TEXT NOT NULL, "drawing_number" TEXT NULL, "material" TEXT NULL, "notes" TEXT NULL, PRIMARY KEY ("id"));
CREATE TABLE "orders" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "customer" TEXT NOT NULL, "part_name" TEXT NOT NULL, "drawing_number" TEXT NULL, "quantity" INTEGER NOT NULL, "material" TEXT NULL, "due_date" TEXT NULL, "status" TEXT NOT NULL, "customer_id" TEXT NULL REFERENCES customers (id), "part_id" TEXT NULL REFERENCES parts (id), PRIMARY KEY ("id"));
CREATE TABLE "attachments" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "part_id" TEXT NOT NULL REFERENCES parts (id), "kind" TEXT NOT NULL, "file_name" TEXT NOT NULL, "size" INTEGER NOT NULL, "content_hash" TEXT NOT NULL, PRIMARY KEY ("id"));
CREATE TABLE "nc_programs" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "path" TEXT NOT NULL, "part_id" TEXT NULL REFERENCES parts (id), "assigned_manually" INTEGER NOT NULL DEFAULT 0 CHECK ("assigned_manually" IN (0, 1)), "current_version_id" TEXT NULL, "file_size" INTEGER NOT NULL, "file_modified_at" TEXT NOT NULL, "missing" INTEGER NOT NULL DEFAULT 0 CHECK ("missing" IN (0, 1)), PRIMARY KEY ("id"));
CREATE TABLE "nc_versions" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "program_id" TEXT NOT NULL REFERENCES nc_programs (id), "content_hash" TEXT NOT NULL, "size" INTEGER NOT NULL, "file_modified_at" TEXT NOT NULL, PRIMARY KEY ("id"));
CREATE TABLE "app_meta" ("key" TEXT NOT NULL, "value" TEXT NOT NULL, PRIMARY KEY ("key"));
INSERT INTO "app_meta" VALUES ('device_id', '0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b');
INSERT INTO "customers" VALUES ('c1', '2024-03-01T10:00:00.000Z', '2024-03-01T10:00:00.000Z', NULL, 'Müller GmbH', 'Stammkunde');
INSERT INTO "parts" VALUES ('p1', '2024-03-01T10:00:00.000Z', '2024-03-01T10:00:00.000Z', NULL, 'c1', 'Flansch', 'Z-100', 'S235', NULL);
INSERT INTO "orders" VALUES ('o1', '2024-03-02T08:00:00.000 +01:00', '2024-03-02T08:00:00.000 +01:00', NULL, 'Müller GmbH', 'Flansch', 'Z-100', 20, 'S235', '2024-04-01', 'done', 'c1', 'p1');
INSERT INTO "attachments" VALUES ('a1', '2024-03-03T10:00:00.000Z', '2024-03-03T10:00:00.000Z', NULL, 'p1', 'drawing', 'flansch.pdf', 1234, 'abc123');
INSERT INTO "nc_programs" VALUES ('n1', '2024-03-04T10:00:00.000Z', '2024-03-04T10:00:00.000Z', NULL, '/nc/flansch.nc', 'p1', 1, 'v1', 99, '2024-03-04T09:00:00.000Z', 0);
INSERT INTO "nc_versions" VALUES ('v1', '2024-03-04T10:00:00.000Z', '2024-03-04T10:00:00.000Z', NULL, 'n1', 'def456', 99, '2024-03-04T09:00:00.000Z');
PRAGMA user_version = 4;
