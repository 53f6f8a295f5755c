-- The four tables of the management system that the gateway reads or updates. The management
-- system owns and fills them in production; this file builds them for the tests and the demo.
-- Load it into the gateway's database (database.name), e.g.
--   mariadb zafel < db/schema.sql
-- The account table lives in its own schema, ZAFEL_PUB, which this file creates.

-- The command dictionary: one row per MML command, with its parameter descriptions.
CREATE TABLE IF NOT EXISTS mml_command (
  id          INT          NOT NULL AUTO_INCREMENT,
  ne_type     VARCHAR(32)  NOT NULL DEFAULT '',
  category    VARCHAR(64)  NOT NULL DEFAULT '',
  cat_display VARCHAR(128) NOT NULL DEFAULT '',
  operation   VARCHAR(32)  NOT NULL,
  object      VARCHAR(64)  NOT NULL,
  mml_display VARCHAR(255) NOT NULL DEFAULT '',
  -- JSON array of parameter descriptions: [{"name", "alias", "type", "optional", "apostr",
  -- "loc", "filter", "display", "comment"}, ...]; text, so that any content can be stored.
  param_json  TEXT         NULL,
  PRIMARY KEY (id),
  KEY operation_object (operation, object)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- How each MML command is carried out over the management system's HTTP API.
CREATE TABLE IF NOT EXISTS mml_http_map (
  id        INT           NOT NULL AUTO_INCREMENT,
  ne_type   VARCHAR(32)   NOT NULL DEFAULT '',
  operation VARCHAR(32)   NOT NULL,
  object    VARCHAR(64)   NOT NULL,
  method    VARCHAR(16)   NOT NULL DEFAULT '',
  uri       VARCHAR(255)  NOT NULL DEFAULT '',
  ext_uri   VARCHAR(255)  NOT NULL DEFAULT '',
  param_tag VARCHAR(32)   NOT NULL DEFAULT '',
  params    VARCHAR(1024) NOT NULL DEFAULT '',
  input     TEXT          NULL,  -- JSON: request-body description
  output    TEXT          NULL,  -- JSON: output description
  PRIMARY KEY (id),
  KEY operation_object (operation, object)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Operators' login sessions; the gateway marks a session offline when its shell ends.
CREATE TABLE IF NOT EXISTS session (
  id           INT UNSIGNED NOT NULL AUTO_INCREMENT,
  account_id   VARCHAR(64)  NOT NULL DEFAULT '',
  name         VARCHAR(64)  NOT NULL DEFAULT '',
  host         VARCHAR(64)  NOT NULL DEFAULT '',
  access_token VARCHAR(255) NOT NULL DEFAULT '',
  expires      INT UNSIGNED NOT NULL DEFAULT 0,
  status       VARCHAR(16)  NOT NULL DEFAULT '',
  shake_time   DATETIME     NULL,
  logout_time  DATETIME     NULL,
  PRIMARY KEY (id),
  KEY access_token (access_token)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The management system's accounts; password holds the lower-case hex MD5 of the password.
CREATE DATABASE IF NOT EXISTS ZAFEL_PUB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS ZAFEL_PUB.sysUser (
  id       INT         NOT NULL AUTO_INCREMENT,
  userName VARCHAR(64) NOT NULL,
  password VARCHAR(64) NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  UNIQUE KEY userName (userName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
